#pragma once

// A minimal HTTP BitTorrent tracker on 127.0.0.1: announce answers with a
// compact peer list of everyone else who announced the same info hash. It is
// strict about events: only none, started, completed and stopped are
// accepted; any other (such as "paused") is refused with a failure reason,
// as strict trackers do. Every announce is recorded, refused ones too.

#include <memory>
#include <string>
#include <vector>

namespace lz::stream {

class LoopbackTracker {
 public:
  LoopbackTracker();  // listens on an ephemeral port at once
  ~LoopbackTracker();
  LoopbackTracker(const LoopbackTracker&) = delete;
  LoopbackTracker& operator=(const LoopbackTracker&) = delete;

  std::string AnnounceUrl() const;  // http://127.0.0.1:<port>/announce
  int PeerCount(const std::string& infoHashHex) const;
  int AnnounceCount() const;

  struct Announce {
    std::string event;  // as sent; empty when there was none
    int numwant = -1;   // -1 when not sent
    int port = 0;
    bool refused = false;
  };
  // The announces for one info hash (lower-case hex), oldest first.
  std::vector<Announce> Announces(const std::string& infoHashHex) const;

 private:
  class Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace lz::stream
