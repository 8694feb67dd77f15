// Loopback seeder for bench/stream.sh: makes a torrent of one file, seeds it
// from 127.0.0.1 and runs an HTTP tracker that hands out the seeder, then
// writes the magnet link (with that tracker) to a file and seeds until it is
// told to stop (SIGTERM, SIGINT or end of standard input).
//
//   stream_seeder <file> <magnet-out>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <httplib.h>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

std::string PeerEntry(unsigned short port) {
  // Compact form: four address bytes of 127.0.0.1 and the port, big-endian.
  std::string s = {char(127), char(0), char(0), char(1)};
  s.push_back(char(port >> 8));
  s.push_back(char(port & 0xff));
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: stream_seeder <file> <magnet-out>\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path file = fs::absolute(argv[1]);
  const std::string magnetOut = argv[2];

  lt::file_storage files;
  lt::add_files(files, file.string());
  lt::create_torrent ct(files, 0, lt::create_torrent::v1_only);
  lt::error_code ec;
  lt::set_piece_hashes(ct, file.parent_path().string(), ec);
  if (ec) {
    std::fprintf(stderr, "stream_seeder: hashing %s: %s\n", file.c_str(), ec.message().c_str());
    return 1;
  }
  std::vector<char> bytes;
  lt::bencode(std::back_inserter(bytes), ct.generate());
  auto ti = std::make_shared<lt::torrent_info>(bytes, lt::from_span);

  lt::settings_pack sp;
  sp.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
  sp.set_bool(lt::settings_pack::enable_dht, false);
  sp.set_bool(lt::settings_pack::enable_lsd, false);
  sp.set_bool(lt::settings_pack::enable_upnp, false);
  sp.set_bool(lt::settings_pack::enable_natpmp, false);
  sp.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
  sp.set_int(lt::settings_pack::alert_mask, lt::alert_category::error | lt::alert_category::status);
  lt::session ses(sp);

  lt::add_torrent_params atp;
  atp.ti = ti;
  atp.save_path = file.parent_path().string();
  atp.flags = lt::torrent_flags::seed_mode;
  lt::torrent_handle th = ses.add_torrent(atp);
  (void)th;

  unsigned short peerPort = 0;
  for (int i = 0; i < 200 && peerPort == 0; ++i) {
    peerPort = ses.listen_port();
    if (peerPort == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (peerPort == 0) {
    std::fprintf(stderr, "stream_seeder: no listen port\n");
    return 1;
  }

  httplib::Server tracker;
  const std::string peers = PeerEntry(peerPort);
  tracker.Get("/announce", [&](const httplib::Request&, httplib::Response& res) {
    std::string body = "d8:intervali30e12:min intervali30e5:peers" + std::to_string(peers.size()) + ":" + peers + "e";
    res.set_content(body, "text/plain");
  });
  const int trackerPort = tracker.bind_to_any_port("127.0.0.1");
  if (trackerPort <= 0) {
    std::fprintf(stderr, "stream_seeder: tracker could not bind\n");
    return 1;
  }
  std::thread trackerThread([&] { tracker.listen_after_bind(); });

  const std::string magnet =
      lt::make_magnet_uri(*ti) + "&tr=http://127.0.0.1:" + std::to_string(trackerPort) + "/announce";
  {
    const std::string tmp = magnetOut + ".tmp";
    std::ofstream(tmp) << magnet << "\n";
    fs::rename(tmp, magnetOut);
  }

  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  std::thread stdinWatch([] {
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    g_stop = true;
  });
  stdinWatch.detach();
  while (!g_stop) {
    std::vector<lt::alert*> alerts;
    ses.pop_alerts(&alerts);
    for (lt::alert* a : alerts)
      if (a->category() & lt::alert_category::error) std::fprintf(stderr, "stream_seeder: %s\n", a->message().c_str());
    ses.wait_for_alert(std::chrono::milliseconds(200));
  }
  tracker.stop();
  trackerThread.join();
  return 0;
}
