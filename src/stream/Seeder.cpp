#include "stream/Seeder.h"

#include <chrono>
#include <filesystem>
#include <iterator>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>
#include <mutex>
#include <thread>

#include "stream/TorrentSettings.h"

namespace lz::stream {

class Seeder::Impl {
 public:
  Impl() : session(SeederSettings()) {
    // Loopback peers are "local" and unlimited by default; put everyone in the
    // global class so that an upload limit applies to them too.
    lt::ip_filter classes;
    // The whole IPv4 range maps to a mask with only the global class's bit set.
    classes.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"),
                     1u << static_cast<std::uint32_t>(lt::session::global_peer_class_id));
    session.set_peer_class_filter(classes);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // listen_port stays 0 until the socket is bound. The loop polls every 5 ms, so Port can still
    // be 0 after ten seconds.
    while (session.listen_port() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    port = session.listen_port();
  }

  static lt::settings_pack SeederSettings() {
    lt::settings_pack s = LoopbackSessionSettings();
    s.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    s.set_int(lt::settings_pack::unchoke_slots_limit, 64);
    return s;
  }

  lt::session session;
  int port = 0;
  std::mutex mutex;
};

Seeder::Seeder() : m_impl(std::make_unique<Impl>()) {}
Seeder::~Seeder() = default;

int Seeder::Port() const { return m_impl->port; }

SeedResult Seeder::Seed(const std::string& path, int pieceSize, const std::string& trackerUrl) {
  SeedResult out;
  try {
    namespace fs = std::filesystem;
    // The torrent's name is the path's last element, and hashing reads from its parent folder, so
    // the path is made absolute first: a bare "movie.mp4" hashes from the working directory.
    const fs::path full = fs::absolute(path);
    lt::file_storage files;
    lt::add_files(files, full.string());
    if (files.num_files() == 0) {
      out.error = "nothing to seed at " + path;
      return out;
    }
    // v1_only, so the info hash is the SHA-1 one that HexOf reports.
    lt::create_torrent ct(files, pieceSize, lt::create_torrent::v1_only);
    if (!trackerUrl.empty()) ct.add_tracker(trackerUrl);
    const std::string parent = full.parent_path().string();
    lt::set_piece_hashes(ct, parent);
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), ct.generate());
    out.torrentBytes.assign(bytes.begin(), bytes.end());

    // The bytes handed to the caller are parsed back, so the session seeds exactly that torrent.
    auto info =
        std::make_shared<lt::torrent_info>(lt::span<char const>(bytes.data(), long(bytes.size())), lt::from_span);
    lt::add_torrent_params p;
    p.ti = info;
    p.save_path = parent;
    // seed_mode skips checking the data against the hashes just computed. With paused and
    // auto_managed cleared, the torrent starts at once and is never queued.
    p.flags |= lt::torrent_flags::seed_mode;
    p.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
    // The lock serialises add_torrent across concurrent Seed calls; everything before it works
    // only on local objects.
    std::lock_guard lock(m_impl->mutex);
    m_impl->session.add_torrent(std::move(p));
    out.infoHash = HexOf(info->info_hashes().v1);
    // x.pe names this seeder, so a client can connect without a tracker or the DHT.
    out.magnet = lt::make_magnet_uri(*info) + "&x.pe=127.0.0.1:" + std::to_string(m_impl->port);
  } catch (const std::exception& e) {
    // Any exception clears partial results, leaving only error set.
    out = {};
    out.error = e.what();
  }
  return out;
}

void Seeder::SetUploadLimit(int bytesPerSecond) {
  lt::settings_pack s;
  // Only this setting is in the pack, so the others stay as they are.
  s.set_int(lt::settings_pack::upload_rate_limit, bytesPerSecond);
  m_impl->session.apply_settings(std::move(s));
}

}  // namespace lz::stream
