// lanzhoubox-site: the box's own web site on 127.0.0.1.
//
//   lanzhoubox-site [--port 8620] [--log FILE|-] [--version 4.2]
//                   [--media DIR] [--base http://127.0.0.1:PORT]
//                   [--update-build 43 --update-file FILE --update-signature BASE64]
//
// --update-signature is the record's signature over the build, the file's
// name and its SHA-256, as `scripts/sign-update sign KEY BUILD FILE` prints it.
//
// --log appends one line per request, "METHOD raw-target", flushed at once,
// so tests can see exactly what the box asked for.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "GbkCodec.h"
#include "HttpServer.h"
#include "SitePages.h"

using namespace lzsite;

namespace {

void Send(HttpResponse& res, const std::string& utf8Html) { res.body = Utf8ToGbk(utf8Html); }

std::string Value(const std::multimap<std::string, std::string>& q, const std::string& key) {
  auto it = q.find(key);
  return it == q.end() ? std::string() : ToUtf8Guess(PercentDecode(it->second));
}

// Everything after the first "key=" of the query, so that a link holding
// "&" or "?" (a magnet link with trackers) arrives whole.
std::string TailValue(const std::string& target, const std::string& key) {
  std::string q = RawQueryText(target);
  if (q.rfind(key + "=", 0) == 0) return q.substr(key.size() + 1);
  size_t p = q.find("&" + key + "=");
  return p == std::string::npos ? std::string() : q.substr(p + key.size() + 2);
}

// application/x-www-form-urlencoded field, "+" as blank.
std::string FormValue(const std::string& body, const std::string& key) {
  std::string b = body;
  std::replace(b.begin(), b.end(), '+', ' ');
  auto q = RawQuery("?" + b);
  auto it = q.find(key);
  return it == q.end() ? std::string() : PercentDecode(it->second);
}

// A file under dir for a /media/ path; no ".." and no hidden names.
bool ReadMedia(const std::string& dir, const std::string& name, std::string& out) {
  if (dir.empty() || name.empty() || name.find("..") != std::string::npos || name[0] == '.' ||
      name.find('/') != std::string::npos)
    return false;
  std::ifstream f(dir + "/" + name, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  out = ss.str();
  return true;
}

std::string MediaType(const std::string& name) {
  auto ends = [&](const char* e) {
    size_t n = std::strlen(e);
    return name.size() >= n && name.compare(name.size() - n, n, e) == 0;
  };
  if (ends(".mp4") || ends(".m4v")) return "video/mp4";
  if (ends(".webm")) return "video/webm";
  if (ends(".ogv") || ends(".ogg")) return "video/ogg";
  if (ends(".mp3")) return "audio/mpeg";
  return "application/octet-stream";
}

unsigned Seed() { return std::random_device{}(); }

}  // namespace

int main(int argc, char** argv) {
  int port = 8620;
  std::string logPath;
  std::string mediaDir;
  SiteConfig config;
  config.version = "4.2";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--port")
      port = std::atoi(next().c_str());
    else if (a == "--log")
      logPath = next();
    else if (a == "--version")
      config.version = next();
    else if (a == "--media")
      mediaDir = next();
    else if (a == "--base")
      config.base = next();
    else if (a == "--update-build")
      config.updateBuild = next();
    else if (a == "--update-file")
      config.updateFile = next();
    else if (a == "--update-signature")
      config.updateSignature = next();
    else {
      std::fprintf(stderr,
                   "usage: lanzhoubox-site [--port N] [--log FILE|-] [--version V] [--media DIR] [--base URL]\n"
                   "                       [--update-build N --update-file FILE --update-signature BASE64]\n");
      return 2;
    }
  }
  if (port <= 0 || port > 65535) {
    std::fprintf(stderr, "lanzhoubox-site: bad port\n");
    return 2;
  }
  if (config.base.empty()) config.base = "http://127.0.0.1:" + std::to_string(port);
  config.rainbowBase = config.base + "/frank.php?vod=";

  std::mutex logMutex;
  std::ofstream logFile;
  if (!logPath.empty() && logPath != "-") logFile.open(logPath, std::ios::app);
  std::ostream* log = logPath.empty() ? nullptr : logPath == "-" ? &std::cout : &logFile;

  std::mutex bookMutex;
  std::vector<std::pair<std::string, std::string>> book;
  std::mutex bigMutex;
  std::map<size_t, std::string> bigPages;
  // One order per run: the box re-reads the list page the user sees, and
  // its items must match that page row for row.
  const unsigned listSeed = Seed();
  const std::regex channel(R"(/tv/(\w+)\.html)");
  const std::regex portalCode(R"(/portal/([^/]+)\.html)");

  auto route = [&](const HttpRequest& req, HttpResponse& res) {
    const std::string& p = req.path;
    auto q = RawQuery(req.target);
    std::smatch m;
    if (p == "/" && q.count("rand")) {
      Send(res, RandomPage(config, Seed()));
    } else if (p == "/") {
      Send(res, HomePage(config));
    } else if (p == "/index.php") {
      Send(res, CloudPlayPage(ToUtf8Guess(PercentDecode(TailValue(req.target, "u")))));
    } else if (std::regex_match(p, m, channel) && !ChannelPage(m[1].str()).empty()) {
      Send(res, ChannelPage(m[1].str()));
    } else if (p == "/book" && req.method == "POST") {
      // The form is on a GBK page, so its fields arrive as GBK.
      std::string name = GbkToUtf8(FormValue(req.body, "name")).substr(0, 60);
      std::string msg = GbkToUtf8(FormValue(req.body, "msg")).substr(0, 600);
      if (!msg.empty()) {
        std::lock_guard<std::mutex> lock(bookMutex);
        book.emplace_back(name, msg);
        if (book.size() > 200) book.erase(book.begin());
      }
      res.status = 303;
      res.headers.emplace_back("Location", "/book");
    } else if (p == "/book") {
      std::lock_guard<std::mutex> lock(bookMutex);
      Send(res, BookPage(book));
    } else if (p == "/bb1.html") {
      Send(res, BulletinPage(config));
    } else if (p == "/huashu.htm") {
      Send(res, TvGuidePage());
    } else if (p == "/portal" || p == "/portal/") {
      Send(res, PortalHome());
    } else if (p == "/portal/play") {
      Send(res, PortalPlayPage(Value(q, "playurl")));
    } else if (std::regex_match(p, m, portalCode)) {
      Send(res, PortalCodePage(ToUtf8Guess(m[1].str())));
    } else if (p == "/frank.php") {
      int rows = q.count("rows") ? std::atoi(q.find("rows")->second.c_str()) : 0;
      rows = std::clamp(rows, 0, 200000);
      if (q.count("rand_url") || q.count("rand_bt")) {
        Send(res, RainbowListPage(q.count("rand_bt") ? "bt" : "url", rows ? rows : 12, listSeed));
      } else if (q.count("play") || q.count("info")) {
        std::string key = q.count("play") ? q.find("play")->second : q.find("info")->second;
        size_t dash = key.find('-');
        int id = dash == std::string::npos ? 0 : std::atoi(key.c_str() + dash + 1);
        Send(res, RainbowPlayerPage(key.substr(0, dash), id));
      } else if (q.count("vod")) {
        // Base64 keeps "+" and "/" raw in the query; read it undecoded.
        Send(res, RainbowVodPage(TailValue(req.target, "vod")));
      } else {
        Send(res, RainbowStartPage());
      }
    } else if (p == "/pan" || p == "/pan/") {
      Send(res, CloudDiskPage());
    } else if (p == "/share/link") {
      Send(res, SharePage(Value(q, "shareid"), Value(q, "uk")));
    } else if (p == "/v6/qvod.html") {
      Send(res, QvodSamplePage(ToUtf8Guess(PercentDecode(RawQueryText(req.target)))));
    } else if (p == "/demo/popup.html") {
      Send(res, PopupDemoPage());
    } else if (p == "/big") {
      size_t mb = size_t(std::clamp(q.count("mb") ? std::atoi(q.find("mb")->second.c_str()) : 20, 0, 200));
      std::lock_guard<std::mutex> lock(bigMutex);
      auto it = bigPages.find(mb);
      if (it == bigPages.end()) it = bigPages.emplace(mb, Utf8ToGbk(BigPage(mb * 1000 * 1000))).first;
      res.body = it->second;
    } else if (p == kVersionNotesPath) {
      res.contentType = "text/html; charset=utf-8";
      res.body = VersionNotesPage(config);
    } else if (p == kReleaseNotesPath) {
      res.contentType = "text/html; charset=utf-8";
      res.body = ReleaseNotesPage(config);
    } else if (!UpdateFileName(config).empty() && p == "/download/" + UpdateFileName(config)) {
      std::ifstream f(config.updateFile, std::ios::binary);
      std::ostringstream ss;
      ss << f.rdbuf();
      if (f) {
        res.contentType = "application/octet-stream";
        res.body = ss.str();
      } else {
        res.status = 404;
        Send(res, NotFoundPage(p));
      }
    } else if (p.rfind("/media/", 0) == 0 && ReadMedia(mediaDir, p.substr(7), res.body)) {
      res.contentType = MediaType(p);
    } else {
      res.status = 404;
      Send(res, NotFoundPage(p));
    }
    if (log) {
      std::lock_guard<std::mutex> lock(logMutex);
      *log << req.method << ' ' << req.target << std::endl;
    }
  };

  HttpServer server;
  if (!server.Bind("127.0.0.1", port)) {
    std::fprintf(stderr, "lanzhoubox-site: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::fprintf(stderr, "lanzhoubox-site: serving %s\n", config.base.c_str());
  server.Run(route);
  return 0;
}
