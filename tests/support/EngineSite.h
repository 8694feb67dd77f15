#pragma once
// What the streaming engine's tests share: test data, polling, reading a
// field of a JSON answer, bencoding and hashing for torrents made by hand,
// and the engine with its routes on a server of the site's kind.
#include <httplib.h>
#include <openssl/sha.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "SiteServer.h"
#include "stream/StreamEngine.h"
#include "StreamRoutes.h"
#include "support/LoopbackHttpServer.h"
#include "text/Hex.h"
#include "text/Percent.h"

namespace lz::test {

// `n` bytes from a generator seeded with `seed`: the same bytes every run.
inline std::string Bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(gen());
  return s;
}

inline void WriteFile(const std::filesystem::path& p, const std::string& data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// Polls `done` up to `limit`; returns whether it became true.
template <typename F>
bool WaitFor(F done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The value of `key` in a flat JSON answer (a string without its quotes).
inline std::string JsonField(const std::string& json, const std::string& key) {
  const auto k = json.find("\"" + key + "\":");
  if (k == std::string::npos) return {};
  auto v = k + key.size() + 3;
  if (json[v] == '"') return json.substr(v + 1, json.find('"', v + 1) - v - 1);
  return json.substr(v, json.find_first_of(",}", v) - v);
}

// A bencoded string.
inline std::string Bstr(const std::string& s) { return std::to_string(s.size()) + ":" + s; }

inline std::string Sha1(const std::string& data) {
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return std::string(reinterpret_cast<const char*>(md), sizeof md);
}

inline std::string Sha1Hex(const std::string& data) { return HexText(Sha1(data)); }

// An engine and its routes on a server of the test's own, the site's kind.
struct EngineSite {
  explicit EngineSite(const stream::EngineOptions& o, int readTimeoutS = 60)
      : engine(o),
        server([this](lzsite::SiteServer& s) { stream::RegisterStreamRoutes(s, engine); }),
        port(server.Port()),
        readTimeoutS(readTimeoutS) {}
  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(readTimeoutS, 0);
    return c;
  }
  // The answer of /stream/open for a link, or for the bytes of a .torrent file.
  std::string Open(const std::string& link) {
    auto res = Client().Get("/stream/open?u=" + PercentEncode(link));
    return res ? res->body : std::string();
  }
  std::string OpenFile(const std::string& torrent) {
    auto res = Client().Post("/stream/open", torrent, "application/x-bittorrent");
    return res ? res->body : std::string();
  }
  std::string Status(const std::string& hash) {
    auto res = Client().Get("/stream/" + hash + "/status");
    return res ? res->body : std::string();
  }
  std::string Files(const std::string& hash, const std::string& query = "") {
    auto res = Client().Get("/stream/" + hash + "/files" + query);
    return res ? res->body : std::string();
  }

  stream::StreamEngine engine;
  LoopbackServerOf<lzsite::SiteServer> server;
  int port = 0;
  int readTimeoutS;
};

}  // namespace lz::test
