#pragma once

// Session settings shared by the engine and the loopback seeder (private to the library).

#include <libtorrent/settings_pack.hpp>
#include <libtorrent/sha1_hash.hpp>
#include <string>

namespace lz::stream {

// DHT, LSD, UPnP and NAT-PMP off; several connections from one address allowed,
// since every peer on loopback shares 127.0.0.1.
lt::settings_pack LoopbackSessionSettings();

// Lower-case hex of an info hash.
std::string HexOf(const lt::sha1_hash& hash);

}  // namespace lz::stream
