/*
 * Builds a libtorrent settings pack with peer discovery and port mapping turned off, and turns a
 * SHA-1 info hash into hex text.
 */
#include "stream/TorrentSettings.h"

#include <libtorrent/alert.hpp>
#include <libtorrent/hex.hpp>

namespace lz::stream {

lt::settings_pack LoopbackSessionSettings() {
  lt::settings_pack s;
  s.set_bool(lt::settings_pack::enable_dht, false);
  s.set_bool(lt::settings_pack::enable_lsd, false);
  s.set_bool(lt::settings_pack::enable_upnp, false);
  s.set_bool(lt::settings_pack::enable_natpmp, false);
  s.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
  // Only error and status alerts reach the session's alert queue; every other category stays
  // masked.
  s.set_int(lt::settings_pack::alert_mask, lt::alert_category::error | lt::alert_category::status);
  return s;
}

std::string HexOf(const lt::sha1_hash& hash) {
  return lt::aux::to_hex({reinterpret_cast<const char*>(hash.data()), int(hash.size())});
}

}  // namespace lz::stream
