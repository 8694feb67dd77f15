// Time from "播 放" to the first picture of the video on screen, in the box
// as users run it: its own program copied to a folder of its own, its own
// site (lanzhoubox-site) on loopback, a link put on the clipboard by another
// program (xclip), a click on "播 放" in the play-choice dialog (xdotool),
// and the screen watched until the video's magenta bar shows.
//
//   play_tool BOX SITE VIDEO RUNS
//
// Each run plays a fresh link, alternating: the video as a torrent seeded on
// loopback (its own file name, so its own info hash, so nothing is cached),
// and the same bytes from a direct http link (its own address). Between
// runs an ed2k link clears the page (the site shows a message, no video).
// Prints the per-run times on stderr and, on stdout,
//   magnet_ms <median>
//   http_ms <median>
#include <httplib.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "stream/Seeder.h"
#include "support/FreePort.h"
#include "support/LoopbackHttpServer.h"

namespace {

using Clock = std::chrono::steady_clock;

const QString kTitle = QStringLiteral("澜舟影视盒-v4.2增强版");

QString Run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(10000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

void Pause(int ms) { QThread::msleep(ms); }

// A visible window titled exactly like the box, of `w` x `h` when w > 0.
QString FindWindow(int w, int h, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  do {
    const QString ids = Run("xdotool", {"search", "--onlyvisible", "--name", "^" + kTitle + "$"});
    for (const QString& id : ids.split('\n', Qt::SkipEmptyParts)) {
      if (w <= 0) return id;
      const QString geo = Run("xdotool", {"getwindowgeometry", id});
      if (geo.contains(QStringLiteral("Geometry: %1x%2").arg(w).arg(h))) return id;
    }
    Pause(20);
  } while (timer.elapsed() < timeoutMs);
  return {};
}

// The share of screen pixels (every fourth in each direction) that are
// magenta: the demo's test pattern has a magenta bar, the pages around it
// have none.
double MagentaShare() {
  const QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
  long hits = 0, seen = 0;
  for (int y = 0; y < image.height(); y += 4) {
    const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); x += 4, ++seen) {
      const QRgb p = line[x];
      hits += qRed(p) > 180 && qGreen(p) < 90 && qBlue(p) > 180;
    }
  }
  return seen ? double(hits) / double(seen) : 0;
}

class Clipboard {
 public:
  ~Clipboard() { Stop(); }
  void Copy(const std::string& text) {
    Stop();
    m_owner.start("xclip", {"-selection", "clipboard", "-quiet"});
    m_owner.waitForStarted();
    m_owner.write(text.c_str());
    m_owner.waitForBytesWritten(5000);
    m_owner.closeWriteChannel();
    m_owner.waitForBytesWritten(1000);
  }

 private:
  void Stop() {
    if (m_owner.state() == QProcess::NotRunning) return;
    m_owner.kill();
    m_owner.waitForFinished();
  }
  QProcess m_owner;
};

// Copies `link`, waits for the dialog and presses "播 放" (at 48,48, 56 x 32
// in the dialog); returns the moment of the click, or nothing.
bool PressPlay(Clipboard& clipboard, const std::string& link, Clock::time_point* clicked) {
  clipboard.Copy(link);
  const QString dialog = FindWindow(350, 127, 20000);
  if (dialog.isEmpty()) return false;
  *clicked = Clock::now();
  Run("xdotool", {"mousemove", "--window", dialog, "76", "64", "click", "1"});
  return true;
}

// Milliseconds from the click to the first picture, or -1.
double TimeToPicture(Clipboard& clipboard, const std::string& link) {
  Clock::time_point clicked;
  if (!PressPlay(clipboard, link, &clicked)) {
    std::fprintf(stderr, "play_tool: no dialog for %s\n", link.c_str());
    return -1;
  }
  while (Clock::now() - clicked < std::chrono::seconds(60)) {
    if (MagentaShare() > 0.02) return std::chrono::duration<double, std::milli>(Clock::now() - clicked).count();
  }
  std::fprintf(stderr, "play_tool: no picture within 60 s for %s\n", link.c_str());
  return -1;
}

// Replaces the playing page with one that shows no video.
bool ClearPage(Clipboard& clipboard, int run) {
  Clock::time_point clicked;
  const std::string link = "ed2k://|file|pause-" + std::to_string(run) + ".webm|1|0123456789ABCDEF0123456789ABCDEF|/";
  if (!PressPlay(clipboard, link, &clicked)) return false;
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 30000) {
    if (MagentaShare() < 0.002) return true;
    Pause(50);
  }
  return false;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? -1 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool Answers(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(1);
  return bool(client.Get("/"));
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 5) {
    std::fprintf(stderr, "usage: play_tool BOX SITE VIDEO RUNS\n");
    return 2;
  }
  const QString boxProgram = QString::fromLocal8Bit(argv[1]);
  const QString siteProgram = QString::fromLocal8Bit(argv[2]);
  QFile videoFile(QString::fromLocal8Bit(argv[3]));
  const int runs = std::max(1, std::atoi(argv[4]));
  if (!videoFile.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "play_tool: cannot read %s\n", argv[3]);
    return 1;
  }
  const std::string video = videoFile.readAll().toStdString();
  QTemporaryDir dir;
  QDir().mkpath(dir.path() + "/seed");
  QDir().mkpath(dir.path() + "/home");

  // The direct link's server: an ordinary static server with Range.
  lz::LoopbackServer files([&](httplib::Server& server) {
    server.Get(R"(/v/[^/]+\.webm)",
               [&](const httplib::Request&, httplib::Response& res) { res.set_content(video, "video/webm"); });
  });

  // The site, as the box's endpoints.
  QProcess site;
  site.setStandardOutputFile(QProcess::nullDevice());
  site.setStandardErrorFile(QProcess::nullDevice());
  int sitePort = 0;
  for (int attempt = 0; attempt < 5 && sitePort == 0; ++attempt) {
    const int port = lz::test::FreeLoopbackPort();
    site.start(siteProgram, {"--port", QString::number(port), "--cache", dir.path() + "/cache"});
    site.waitForStarted();
    QElapsedTimer t;
    t.start();
    while (site.state() == QProcess::Running && !Answers(port) && t.elapsed() < 30000) Pause(50);
    if (site.state() == QProcess::Running && Answers(port))
      sitePort = port;
    else
      site.kill(), site.waitForFinished();
  }
  if (sitePort == 0) {
    std::fprintf(stderr, "play_tool: the site did not start\n");
    return 1;
  }
  const QString base = QStringLiteral("http://127.0.0.1:%1").arg(sitePort);

  // The box from a folder of its own, in a fresh user profile.
  const QString box = dir.path() + "/lanzhoubox";
  QFile::copy(boxProgram, box);
  QFile::setPermissions(box, QFile::permissions(box) | QFileDevice::ExeOwner);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  const QString home = dir.path() + "/home";
  env.insert("HOME", home);
  env.insert("XDG_CONFIG_HOME", home + "/.config");
  env.insert("XDG_DATA_HOME", home + "/.local/share");
  env.insert("XDG_CACHE_HOME", home + "/.cache");
  for (const char* name : {"SITEHOST", "CLOUDPLAYHOST", "RAINBOWHOST", "RANDOMPAGEHOST", "TVGUIDEHOST",
                           "SAMPLELINKHOST", "SHAREDISKHOST", "UPDATENOTESHOST"})
    env.insert(QStringLiteral("LANZHOUBOX_") + name, base);
  env.insert("LANZHOUBOX_PORTALHOST", base + "/portal");
  env.insert("LANZHOUBOX_CLOUDDISKHOST", base + "/pan");
  // As scripts/run: the browser engine's sandbox cannot start as root.
  if (::geteuid() == 0) env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");

  Clipboard clipboard;
  clipboard.Copy("nothing to play");
  QProcess boxProcess;
  boxProcess.setProcessEnvironment(env);
  boxProcess.setStandardOutputFile(QProcess::nullDevice());
  boxProcess.setStandardErrorFile(QProcess::nullDevice());
  boxProcess.start(box, {});
  boxProcess.waitForStarted();

  lz::stream::Seeder seeder;
  std::vector<double> magnet, http;
  int status = 0;
  if (FindWindow(0, 0, 60000).isEmpty()) {
    std::fprintf(stderr, "play_tool: the box's window never showed\n");
    status = 1;
  }
  Pause(3000);  // let the home page settle

  // One unrecorded play first, so that neither kind pays for the browser's
  // media pipeline starting.
  for (int i = -1; status == 0 && i < 2 * runs; ++i) {
    const bool isMagnet = i >= 0 && i % 2 == 0;
    const std::string name = "play-" + std::to_string(i + 1) + ".webm";
    std::string link;
    if (isMagnet) {
      const QString path = dir.path() + "/seed/" + QString::fromStdString(name);
      QFile out(path);
      if (!out.open(QIODevice::WriteOnly) || out.write(video.data(), qint64(video.size())) != qint64(video.size())) {
        status = 1;
        break;
      }
      out.close();
      const lz::stream::SeedResult seed = seeder.Seed(path.toStdString(), 64 * 1024);
      if (!seed.error.empty()) {
        std::fprintf(stderr, "play_tool: seeding failed: %s\n", seed.error.c_str());
        status = 1;
        break;
      }
      link = seed.magnet;
    } else {
      link = files.Url("/v/" + name);
    }
    const double ms = TimeToPicture(clipboard, link);
    if (ms < 0) {
      status = 1;
      break;
    }
    std::fprintf(stderr, "play_tool: %s %.0f ms\n", i < 0 ? "warm-up" : isMagnet ? "magnet" : "http", ms);
    if (i >= 0) (isMagnet ? magnet : http).push_back(ms);
    if (!ClearPage(clipboard, i + 1)) {
      std::fprintf(stderr, "play_tool: the page did not clear\n");
      status = 1;
    }
  }

  boxProcess.terminate();
  if (!boxProcess.waitForFinished(30000)) boxProcess.kill(), boxProcess.waitForFinished();
  site.terminate();
  if (!site.waitForFinished(30000)) site.kill(), site.waitForFinished();
  if (status != 0) return status;
  std::printf("magnet_ms %.0f\nhttp_ms %.0f\n", Median(magnet), Median(http));
  return 0;
}
