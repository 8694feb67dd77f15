#pragma once

// A minimal HTTP BitTorrent tracker on 127.0.0.1: announce answers with a
// compact peer list of everyone else who announced the same info hash.

#include <memory>
#include <string>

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

 private:
  class Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace lz::stream
