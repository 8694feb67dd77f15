#pragma once

// Guards the metadata exchange of magnet links against lying peers: a peer
// whose extension handshake announces an impossible metadata size, or that
// keeps sending metadata messages far beyond what that size needs, is
// disconnected (as a peer error, so the library soon stops calling it back).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <libtorrent/fwd.hpp>

namespace lz::stream {

// The smallest info dictionary that describes any data (a name, a length, a
// piece length and one 20-byte hash) is longer than this; the largest one we
// accept is the size of the largest .torrent file the site takes.
inline constexpr std::int64_t kMinMetadataBytes = 64;
inline constexpr std::int64_t kMaxMetadataBytes = 16 << 20;

enum class MetadataOffer { kNone, kSane, kBad };

// What an extension handshake says about the metadata. *size gets the
// announced size when there is one.
MetadataOffer CheckMetadataOffer(const lt::bdecode_node& handshake, std::int64_t* size);
// The same for the handshake's bencoded bytes (anything that does not decode is kNone).
MetadataOffer CheckMetadataOffer(const char* data, std::size_t size, std::int64_t* announced);

// Extension messages a peer may send while we have no metadata, for an announced size.
std::int64_t MetadataMessageBudget(std::int64_t size);

// A torrent plugin applying the above to every peer; `dropped` counts the
// peers it disconnected.
std::shared_ptr<lt::torrent_plugin> MakeMetadataGuard(std::shared_ptr<std::atomic<int>> dropped);

}  // namespace lz::stream
