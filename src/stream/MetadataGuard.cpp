/*
 * Checks the metadata_size a peer announces in its extension handshake and, through a libtorrent
 * torrent plugin, disconnects peers whose size is out of range or who send more extension messages
 * than that size needs. Guard makes one GuardPeer per connection, all sharing the caller's atomic
 * counter. on_extension_handshake sets a peer's message budget, on_extended spends it, and Drop
 * disconnects at most once per peer.
 */
#include "stream/MetadataGuard.h"

#include <libtorrent/bdecode.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_connection_handle.hpp>

namespace lz::stream {

MetadataOffer CheckMetadataOffer(const lt::bdecode_node& handshake, std::int64_t* size) {
  // A handshake that is not a dictionary, or lacks the key, is kNone; a key of the wrong type is
  // kBad. *size is written even when the value is out of range.
  if (handshake.type() != lt::bdecode_node::dict_t) return MetadataOffer::kNone;
  const lt::bdecode_node n = handshake.dict_find("metadata_size");
  if (!n) return MetadataOffer::kNone;
  if (n.type() != lt::bdecode_node::int_t) return MetadataOffer::kBad;
  const std::int64_t v = n.int_value();
  if (size) *size = v;
  return v >= kMinMetadataBytes && v <= kMaxMetadataBytes ? MetadataOffer::kSane : MetadataOffer::kBad;
}

MetadataOffer CheckMetadataOffer(const char* data, std::size_t size, std::int64_t* announced) {
  lt::error_code ec;
  int errorPos = 0;
  // The same limits the library decodes a handshake with.
  const lt::bdecode_node root = lt::bdecode(lt::span<const char>(data, long(size)), ec, &errorPos, 100, 1000);
  // Any decode error makes the offer kNone, not kBad.
  if (ec) return MetadataOffer::kNone;
  return CheckMetadataOffer(root, announced);
}

std::int64_t MetadataMessageBudget(std::int64_t size) {
  // One message per 16 KiB block of metadata, rounded up, times four plus 32: a 100000-byte offer
  // has 7 blocks and a budget of 60. A negative size counts as 0, which gives 32.
  const std::int64_t pieces = (std::max<std::int64_t>(size, 0) + 16383) / 16384;
  return 4 * pieces + 32;
}

namespace {

class GuardPeer final : public lt::peer_plugin {
 public:
  GuardPeer(lt::peer_connection_handle pc, std::shared_ptr<std::atomic<int>> dropped)
      : m_pc(std::move(pc)), m_dropped(std::move(dropped)) {}

  lt::string_view type() const override { return "lz_metadata_guard"; }

  bool on_extension_handshake(const lt::bdecode_node& h) override {
    std::int64_t size = 0;
    switch (CheckMetadataOffer(h, &size)) {
      case MetadataOffer::kBad:
        // Returning false after the disconnect removes this plugin from the peer.
        Drop(lt::errors::invalid_metadata_size);
        return false;
      case MetadataOffer::kSane:
        m_budget = MetadataMessageBudget(size);
        return true;
      case MetadataOffer::kNone:
        m_budget = MetadataMessageBudget(0);
        return true;
    }
    return true;
  }

  // Rejects and bad pieces make the library ask again at once: a peer that
  // answers every request with one keeps it busy for as long as it likes.
  bool on_extended(int length, int msg, lt::span<const char> body) override {
    // msg 0 is the handshake itself. A message counts only when its whole body is there, and
    // nothing counts once the metadata has arrived. Returning false leaves every message to the
    // library's own handling.
    if (msg == 0 || body.size() != length || m_pc.has_metadata()) return false;
    if (++m_messages > m_budget) Drop(lt::errors::invalid_metadata_message);
    return false;
  }

 private:
  void Drop(lt::errors::error_code_enum why) {
    // A peer already dropped, or disconnecting anyway, is not counted twice toward the shared
    // counter.
    if (m_droppedOnce || m_pc.is_disconnecting()) return;
    m_droppedOnce = true;
    ++*m_dropped;
    m_pc.disconnect(lt::errors::make_error_code(why), lt::operation_t::bittorrent,
                    lt::peer_connection_interface::peer_error);
  }

  lt::peer_connection_handle m_pc;
  std::shared_ptr<std::atomic<int>> m_dropped;
  // Starts at the size-0 budget, so messages before any handshake are limited too.
  std::int64_t m_budget = MetadataMessageBudget(0);
  std::int64_t m_messages = 0;
  bool m_droppedOnce = false;
};

class Guard final : public lt::torrent_plugin {
 public:
  explicit Guard(std::shared_ptr<std::atomic<int>> dropped) : m_dropped(std::move(dropped)) {}
  std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle& pc) override {
    // Each connection gets its own budget but shares the same dropped counter.
    return std::make_shared<GuardPeer>(pc, m_dropped);
  }

 private:
  std::shared_ptr<std::atomic<int>> m_dropped;
};

}  // namespace

std::shared_ptr<lt::torrent_plugin> MakeMetadataGuard(std::shared_ptr<std::atomic<int>> dropped) {
  return std::make_shared<Guard>(std::move(dropped));
}

}  // namespace lz::stream
