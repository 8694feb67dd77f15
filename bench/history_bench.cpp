// Watch history with a large file: opening and filling HistoryWindow, and
// the time one Append takes (committed and synced). bench/history.sh runs
// this beside the sqlite3 shell on the same file.
//
// LZ_HISTORY_BENCH_FILE names the history file to use; when it does not
// exist it is created with LZ_HISTORY_BENCH_RECORDS records (default
// 100000). Without it a temporary file is used.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeView>
#include <memory>
#include <string>

#include "history/gui/HistoryWindow.h"
#include "platform/SqliteHistoryStore.h"

namespace {

QString g_file;

// Fills a new history file in one transaction (appending one by one would
// sync once per record).
bool MakeHistoryFile(const QString& path, int records) {
  {
    lz::SqliteHistoryStore schema;
    schema.Open(path);
    if (!schema.IsOpen()) return false;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO history VALUES(?1, ?2)", -1, &insert, nullptr);
  const lz::Text film = lz::FromQString(QStringLiteral("电影"));
  for (int i = 0; i < records && insert; ++i) {
    const std::string n = std::to_string(i);
    const std::string title = film + " " + n + ".mkv";
    const std::string link = "http://127.0.0.1:8620/movies/" + n + "/" + film + ".mkv";
    sqlite3_bind_blob(insert, 1, title.data(), int(title.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 2, link.data(), int(link.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  const bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// Construction opens the file and fills the list; showing it lays out and
// paints the first screen of rows.
void BM_HistoryWindowOpenFill(benchmark::State& state) {
  lz::SqliteHistoryStore store;
  int rows = 0;
  for (auto _ : state) {
    auto window = std::make_unique<lz::HistoryWindow>(store, g_file, lz::HistoryWindow::ReplayAction{});
    window->show();
    QCoreApplication::processEvents();
    state.PauseTiming();
    rows = window->List()->model()->rowCount();
    window.reset();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["rows"] = rows;
}
BENCHMARK(BM_HistoryWindowOpenFill)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_HistoryAppend(benchmark::State& state) {
  static lz::SqliteHistoryStore store;
  static bool opened = false;
  if (!opened) {
    store.Open(g_file);
    opened = true;
  }
  static int n = 0;
  const lz::Text title = lz::FromQString(QStringLiteral("追加的电影.mkv"));
  for (auto _ : state) store.Append(title, "http://127.0.0.1:8620/appended/" + std::to_string(++n) + ".mkv");
}
BENCHMARK(BM_HistoryAppend)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(101)->ReportAggregatesOnly(true);

// Anchor for Append: the same INSERT done straight with the SQLite library on
// a copy of the file, with the same journal and sync settings.
void BM_SqliteInsertAnchor(benchmark::State& state) {
  const QString anchor = qEnvironmentVariable("LZ_HISTORY_BENCH_ANCHOR_FILE");
  if (anchor.isEmpty()) {
    state.SkipWithError("LZ_HISTORY_BENCH_ANCHOR_FILE not set");
    return;
  }
  static sqlite3* db = nullptr;
  static sqlite3_stmt* insert = nullptr;
  if (!db) {
    sqlite3_open_v2(QFile::encodeName(anchor).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO history VALUES(?1, ?2)", -1, &insert, nullptr);
  }
  static int n = 0;
  const lz::Text title = lz::FromQString(QStringLiteral("追加的电影.mkv"));
  for (auto _ : state) {
    const std::string link = "http://127.0.0.1:8620/appended/" + std::to_string(++n) + ".mkv";
    sqlite3_bind_blob(insert, 1, title.data(), int(title.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 2, link.data(), int(link.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
    sqlite3_reset(insert);
  }
}
BENCHMARK(BM_SqliteInsertAnchor)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(101)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  QApplication app(argc, argv);

  QTemporaryDir dir;
  g_file = qEnvironmentVariable("LZ_HISTORY_BENCH_FILE");
  if (g_file.isEmpty()) g_file = dir.filePath(QStringLiteral("bflb.vdb"));
  if (!QFile::exists(g_file)) {
    bool ok = false;
    int records = qEnvironmentVariableIntValue("LZ_HISTORY_BENCH_RECORDS", &ok);
    if (!ok) records = 100000;
    if (!MakeHistoryFile(g_file, records)) {
      fprintf(stderr, "history_bench: cannot create %s\n", qPrintable(g_file));
      return 1;
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
