// Time to the first decoded picture and from a seek to playing on, per
// playback plan, on the cloud-play page in the real browser engine (a
// QWebEngineView on the site's page, as "播 放" opens it), for http links to
// a loopback server holding the same content in several forms.
//
//   media_play_tool [--seeks F,F...] [--play-before-seek S] SITE_PORT BASE_URL RUNS NAME=FILE...
//
// For each NAME (alternating, RUNS rounds) it opens
// /index.php?u=BASE_URL/FILE and measures, in the page's own clock:
//   first: from the request of the page (the moment the view is told to load
//          it, as "播 放" does) to the first decoded picture
//          (webkitDecodedFrameCount > 0, checked every 4 ms from the moment the
//          page's document exists);
//   seek:  once the video has played S seconds (0.5), from setting
//          currentTime to each share F of the duration (0.1,0.5,0.9) until
//          currentTime has moved 0.2 s past the target while playing.
// A FILE that is a whole link (magnet:..., http://...) is opened as it is;
// several such links separated by spaces are taken in turn, one per round
// (a torrent per round, so that no round finds pieces of an earlier one).
// Prints on stdout, per NAME, medians in ms:
//   NAME first_ms <median> seek_ms <median>
// and on stderr, per run, when the page's requests started and ended.
//
// The view is set up as the box sets up its own (no engine flags, playback
// without a click in the page), so the figures are what a user sees.
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

QVariant Eval(QWebEngineView& view, const QString& js, int timeoutMs = 10000) {
  QVariant result;
  bool done = false;
  QEventLoop loop;
  view.page()->runJavaScript(js, [&](const QVariant& v) {
    result = v;
    done = true;
    loop.quit();
  });
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  if (!done) loop.exec();
  return result;
}

void Wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Polls `js` (a boolean expression) until true or the timeout.
bool WaitFor(QWebEngineView& view, const QString& js, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < timeoutMs) {
    if (Eval(view, js).toBool()) return true;
    Wait(50);
  }
  return false;
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs in every document as it is created, before the page's own scripts:
// notes the wall-clock time (ms since the epoch) of the first decoded picture.
const char* kWatch =
    "(function(){if(location.protocol!=='http:')return;window.__lzFirst=0;window.__lzEvents=[];"
    "['loadstart','loadedmetadata','loadeddata','canplay','playing','seeking','seeked','waiting'].forEach(function(t){"
    "document.addEventListener(t,function(e){if(e.target.id==='player'&&!window.__lzFirst)"
    "window.__lzEvents.push([t,performance.timeOrigin+performance.now()]);},true);});"
    "var i=setInterval(function(){"
    "var v=document.getElementById('player');"
    "if(v&&(v.webkitDecodedFrameCount||0)>0&&v.videoWidth>0){"
    "window.__lzFirst=performance.timeOrigin+performance.now();clearInterval(i);}},4);})();";

// The page's requests and the video's events before its first picture, in ms
// from `from` (epoch ms): "name start-end, ..., event at, ...".
const char* kRequests =
    "(function(from){var o=performance.timeOrigin,out=[];"
    "var n=performance.getEntriesByType('navigation')[0];"
    "if(n)out.push('page '+Math.round(o+n.requestStart-from)+'-'+Math.round(o+n.responseEnd-from));"
    "performance.getEntriesByType('resource').forEach(function(e){"
    "var m=/[^/?]+(\\?[^/]*)?$/.exec(e.name);var name=(m?m[0]:e.name).split('?')[0];"
    "out.push(name+' '+Math.round(o+e.startTime-from)+'-'+Math.round(o+e.responseEnd-from));});"
    "(window.__lzEvents||[]).forEach(function(e){out.push(e[0]+' '+Math.round(e[1]-from));});"
    "return out.join(', ');})(%1)";

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::vector<double> seekShares{0.1, 0.5, 0.9};
  double playBeforeSeek = 0.5;
  int arg = 1;
  for (; arg + 1 < argc && QString(argv[arg]).startsWith("--"); arg += 2) {
    const QString option = argv[arg];
    if (option == "--seeks") {
      seekShares.clear();
      for (const QString& f : QString(argv[arg + 1]).split(',', Qt::SkipEmptyParts)) seekShares.push_back(f.toDouble());
    } else if (option == "--play-before-seek") {
      playBeforeSeek = QString(argv[arg + 1]).toDouble();
    } else {
      break;
    }
  }
  if (argc - arg < 4) {
    std::fprintf(stderr,
                 "usage: media_play_tool [--seeks F,F...] [--play-before-seek S] SITE_PORT BASE_URL RUNS NAME=FILE...\n");
    return 2;
  }
  const QString site = QStringLiteral("http://127.0.0.1:%1").arg(argv[arg]);
  const QString base = argv[arg + 1];
  const int runs = std::atoi(argv[arg + 2]);
  std::vector<std::pair<QString, QString>> items;
  for (int i = arg + 3; i < argc; ++i) {
    const QString a = argv[i];
    items.emplace_back(a.section('=', 0, 0), a.section('=', 1, -1));
  }
  QWebEngineView view;
  view.settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  {
    QWebEngineScript watch;
    watch.setName("first-picture");
    watch.setSourceCode(kWatch);
    watch.setInjectionPoint(QWebEngineScript::DocumentCreation);
    watch.setWorldId(QWebEngineScript::MainWorld);
    view.page()->scripts().insert(watch);
  }
  view.resize(1000, 760);
  view.show();
  std::map<QString, std::vector<double>> first, seek;
  for (int run = 0; run < runs; ++run) {
    for (const auto& [name, file] : items) {
      // A fresh address each run (a query the file server ignores), so that
      // nothing of an earlier run is reused.
      QString link = base + "/" + file + "?run=" + QString::number(run);
      if (file.contains(':')) {
        const QStringList links = file.split(' ', Qt::SkipEmptyParts);
        link = links[run % links.size()];
      }
      // The page before goes; its pipeline stops a while later.
      view.setUrl(QUrl("about:blank"));
      Wait(2000);
      const double requested = double(QDateTime::currentMSecsSinceEpoch());
      view.load(QUrl(site + "/index.php?u=" + link));
      if (!WaitFor(view, "window.__lzFirst>0", 120000)) {
        std::fprintf(stderr, "%s run %d: no picture\n", qPrintable(name), run);
        continue;
      }
      const double f = Eval(view, "window.__lzFirst").toDouble() - requested;
      first[name].push_back(f);
      std::fprintf(stderr, "%s run %d requests: %s\n", qPrintable(name), run,
                   qPrintable(Eval(view, QString(kRequests).arg(requested, 0, 'f', 0)).toString()));
      WaitFor(view,
              QStringLiteral(
                  "(function(){var v=document.getElementById('player');return v.currentTime>%1&&v.duration>0;})()")
                  .arg(playBeforeSeek),
              60000 + int(playBeforeSeek * 2000));
      for (double at : seekShares) {
        const QString js = QStringLiteral(
                               "(function(){var v=document.getElementById('player');var t=v.duration*%1;"
                               "window.__lzSeek={target:t,start:performance.now(),done:0};v.currentTime=t;"
                               "var i=setInterval(function(){if(!v.paused&&v.currentTime>t+0.2){"
                               "window.__lzSeek.done=performance.now();clearInterval(i);}},4);return t;})()")
                               .arg(at);
        Eval(view, js);
        if (!WaitFor(view, "window.__lzSeek.done>0", 60000)) {
          std::fprintf(stderr, "%s run %d: seek to %.0f %% did not play on\n", qPrintable(name), run, at * 100);
          continue;
        }
        seek[name].push_back(Eval(view, "window.__lzSeek.done-window.__lzSeek.start").toDouble());
      }
      std::fprintf(stderr, "%s run %d: first %.0f ms, seeks %s\n", qPrintable(name), run, f,
                   [&] {
                     std::string s;
                     const size_t n = seekShares.size();
                     for (size_t k = seek[name].size() >= n ? seek[name].size() - n : 0; k < seek[name].size(); ++k)
                       s += std::to_string(int(seek[name][k])) + " ";
                     return s;
                   }()
                       .c_str());
    }
  }
  for (const auto& [name, file] : items)
    std::printf("%s first_ms %.0f seek_ms %.0f\n", qPrintable(name), Median(first[name]), Median(seek[name]));
  return 0;
}
