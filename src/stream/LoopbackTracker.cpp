#include "stream/LoopbackTracker.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "text/Hex.h"
#include "text/Percent.h"

namespace lz::stream {
namespace {

// Query parameters from the raw target: the info hash is 20 binary bytes,
// percent-encoded, and must come back byte for byte.
std::map<std::string, std::string> RawQuery(const std::string& target) {
  std::map<std::string, std::string> out;
  const auto q = target.find('?');
  if (q == std::string::npos) return out;
  std::size_t pos = q + 1;
  // pos may equal size, so a query ending in '&' still yields one last, empty pair. A missing '&'
  // ends the pair at the string's end, and pos then passes size.
  while (pos <= target.size()) {
    auto end = target.find('&', pos);
    if (end == std::string::npos) end = target.size();
    const std::string pair = target.substr(pos, end - pos);
    const auto eq = pair.find('=');
    // Keys stay raw and only values are percent-decoded. A key without '=' gets an empty value,
    // and a repeated key keeps its last value.
    out[pair.substr(0, eq)] = eq == std::string::npos ? std::string() : PercentDecode(std::string_view(pair).substr(eq + 1));
    pos = end + 1;
  }
  return out;
}

std::string Hex(const std::string& bytes) { return HexText(bytes); }

std::string Failure(const std::string& reason) {
  // A one-entry bencoded dictionary whose length prefix counts bytes: Failure("bad port") gives
  // d14:failure reason8:bad porte.
  return "d14:failure reason" + std::to_string(reason.size()) + ":" + reason + "e";
}

}  // namespace

class LoopbackTracker::Impl {
 public:
  using Peer = std::tuple<std::string, int>;  // address, port

  Impl() {
    server.Get("/announce", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_content(Announce(req), "text/plain");
    });
    // The port is chosen and bound here, so AnnounceUrl is usable as soon as the constructor
    // returns.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~Impl() {
    // stop() ends listen_after_bind so that join can return.
    server.stop();
    if (thread.joinable()) thread.join();
  }

  std::string Announce(const httplib::Request& req) {
    auto q = RawQuery(req.target);
    const std::string hash = q["info_hash"];
    // A hash that does not decode to exactly 20 bytes is refused before counting and logging.
    if (hash.size() != 20) return Failure("bad info_hash");
    int peerPort = 0;
    try {
      // A missing port reads as an empty string here, which stoi rejects like any non-number.
      peerPort = std::stoi(q["port"]);
    } catch (...) {
      return Failure("bad port");
    }
    if (peerPort <= 0 || peerPort > 65535) return Failure("bad port");
    // A peer is its connection's address plus the port it announced, so two clients on one host
    // are separate peers.
    const Peer self{req.remote_addr, peerPort};
    const std::string event = q["event"];
    const bool known = event.empty() || event == "started" || event == "completed" || event == "stopped";
    int numwant = -1;
    if (q.count("numwant")) {
      try {
        numwant = std::stoi(q["numwant"]);
      } catch (...) {
        numwant = -1;
      }
    }

    std::lock_guard lock(mutex);
    // Only announces that passed the hash and port checks are counted and logged, refused events
    // included.
    ++announces;
    log[Hex(hash)].push_back({event, numwant, peerPort, !known});
    if (!known) return Failure("unknown event");
    auto& peers = swarms[Hex(hash)];
    if (event == "stopped") {
      std::erase(peers, self);
      return "d8:intervali30e5:peers0:e";
    }
    // A repeated announce leaves one entry per peer.
    if (std::find(peers.begin(), peers.end(), self) == peers.end()) peers.push_back(self);
    std::string compact;
    for (const Peer& p : peers) {
      if (p == self) continue;
      unsigned a = 0, b = 0, c = 0, d = 0;
      if (std::sscanf(std::get<0>(p).c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) continue;
      const int pp = std::get<1>(p);
      compact += {char(a), char(b), char(c), char(d), char(pp >> 8), char(pp & 255)};
    }
    // complete counts the whole swarm including the asker; incomplete is always 0.
    return "d8:completei" + std::to_string(peers.size()) + "e10:incompletei0e8:intervali30e5:peers" +
           std::to_string(compact.size()) + ":" + compact + "e";
  }

  httplib::Server server;
  int port = -1;
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::string, std::vector<Peer>> swarms;
  int announces = 0;
  std::map<std::string, std::vector<LoopbackTracker::Announce>> log;
};

LoopbackTracker::LoopbackTracker() : m_impl(std::make_unique<Impl>()) {}
LoopbackTracker::~LoopbackTracker() = default;

std::string LoopbackTracker::AnnounceUrl() const {
  return "http://127.0.0.1:" + std::to_string(m_impl->port) + "/announce";
}

int LoopbackTracker::PeerCount(const std::string& infoHashHex) const {
  std::lock_guard lock(m_impl->mutex);
  const auto it = m_impl->swarms.find(infoHashHex);
  return it == m_impl->swarms.end() ? 0 : int(it->second.size());
}

int LoopbackTracker::AnnounceCount() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->announces;
}

std::vector<LoopbackTracker::Announce> LoopbackTracker::Announces(const std::string& infoHashHex) const {
  std::lock_guard lock(m_impl->mutex);
  const auto it = m_impl->log.find(infoHashHex);
  // The log is copied out under the lock; an unknown hash gives an empty list.
  return it == m_impl->log.end() ? std::vector<Announce>() : it->second;
}

}  // namespace lz::stream
