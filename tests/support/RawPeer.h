#pragma once
// A minimal BitTorrent peer on 127.0.0.1 written against the wire format:
// it answers the handshake, sends an extension handshake announcing a
// metadata size of its choice, and then either serves real metadata, answers
// every metadata request with a reject, or stays silent. It never sends a
// piece, so a torrent whose only peer it is stalls after the metadata.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/FreePort.h"

namespace lz::test {

class RawPeer {
 public:
  enum class Answer { kMetadata, kGarbage, kReject, kNothing };
  // `metadata`: the info dictionary served (kMetadata); `announced`: the size
  // the extension handshake claims.
  RawPeer(std::string metadata, std::int64_t announced, Answer answer)
      : m_metadata(std::move(metadata)), m_announced(announced), m_answer(answer) {
    m_listen = ListenLoopback(m_port);
    m_thread = std::thread([this] { Accept(); });
  }
  ~RawPeer() {
    m_stop = true;
    m_thread.join();
    std::lock_guard lock(m_mu);
    for (auto& t : m_conns) t.join();
    ::close(m_listen);
  }
  int Port() const { return m_port; }
  int Connections() const { return m_connections; }
  int MetadataRequests() const { return m_requests; }

 private:
  static constexpr int kOurMetadataId = 3;  // the id our extension handshake gives ut_metadata

  void Accept() {
    while (!m_stop) {
      pollfd p{m_listen, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++m_connections;
      std::lock_guard lock(m_mu);
      m_conns.emplace_back([this, fd] {
        Serve(fd);
        ::close(fd);
      });
    }
  }

  bool ReadAll(int fd, char* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      if (m_stop) return false;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t r = ::recv(fd, buf + got, n - got, 0);
      if (r <= 0) return false;
      got += std::size_t(r);
    }
    return true;
  }
  static void Send(int fd, const std::string& s) { (void)::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }
  static std::string Extended(int id, const std::string& payload) {
    const std::uint32_t len = htonl(std::uint32_t(payload.size() + 2));
    std::string m(reinterpret_cast<const char*>(&len), 4);
    m += char(20);
    m += char(id);
    return m + payload;
  }

  void Serve(int fd) {
    char hs[68];
    if (!ReadAll(fd, hs, sizeof hs)) return;
    std::string reply(hs, 68);
    std::memset(&reply[20], 0, 8);
    reply[25] = 0x10;  // extension protocol
    std::memcpy(&reply[48], "-RP0001-rawpeer00000", 20);
    Send(fd, reply);
    Send(fd, Extended(0, "d1:md11:ut_metadatai" + std::to_string(kOurMetadataId) + "ee13:metadata_sizei" +
                             std::to_string(m_announced) + "ee"));
    int theirMetadataId = -1;
    while (!m_stop) {
      char lenBuf[4];
      if (!ReadAll(fd, lenBuf, 4)) return;
      std::uint32_t len;
      std::memcpy(&len, lenBuf, 4);
      len = ntohl(len);
      if (len == 0) continue;
      if (len > (1u << 20)) return;
      std::string body(len, '\0');
      if (!ReadAll(fd, body.data(), len)) return;
      if (body[0] != 20 || len < 2) continue;
      const int ext = static_cast<unsigned char>(body[1]);
      const std::string payload = body.substr(2);
      if (ext == 0) {  // their handshake: where to send metadata messages
        const auto at = payload.find("11:ut_metadatai");
        if (at != std::string::npos) theirMetadataId = std::atoi(payload.c_str() + at + 15);
        continue;
      }
      if (ext != kOurMetadataId) continue;
      ++m_requests;
      const auto at = payload.find("5:piecei");
      const int piece = at == std::string::npos ? 0 : std::atoi(payload.c_str() + at + 8);
      if (theirMetadataId < 0 || m_answer == Answer::kNothing) continue;
      if (m_answer == Answer::kReject) {
        Send(fd, Extended(theirMetadataId, "d8:msg_typei2e5:piecei" + std::to_string(piece) + "ee"));
        continue;
      }
      const std::size_t from = std::size_t(piece) * 16384;
      std::string slice = from < m_metadata.size() ? m_metadata.substr(from, 16384) : std::string();
      // Metadata that never matches the hash, of the size announced.
      if (m_answer == Answer::kGarbage)
        slice.assign(std::size_t(std::clamp<std::int64_t>(m_announced - std::int64_t(from), 0, 16384)), 'x');
      const std::int64_t total = m_answer == Answer::kGarbage ? m_announced : std::int64_t(m_metadata.size());
      Send(fd, Extended(theirMetadataId, "d8:msg_typei1e5:piecei" + std::to_string(piece) + "e10:total_sizei" +
                                             std::to_string(total) + "ee" + slice));
    }
  }

  std::string m_metadata;
  std::int64_t m_announced;
  Answer m_answer;
  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0}, m_requests{0};
  std::mutex m_mu;
  std::vector<std::thread> m_conns;
  std::thread m_thread;
};

}  // namespace lz::test
