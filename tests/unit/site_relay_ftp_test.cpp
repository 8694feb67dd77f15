// /relay with an ftp address, against a small passive-mode ftp server of the
// test on loopback: the whole file, a range from the middle (resumed with
// REST, not read and dropped), and a missing file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SiteRoutes.h"
#include "SiteServer.h"
#include "support/FreePort.h"

namespace {

bool SendAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE. The
    // loop resends the remainder of short writes.
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += size_t(n);
  }
  return true;
}

// One file, anonymous login, EPSV/PASV, SIZE, REST, RETR.
class FtpServer {
 public:
  FtpServer(std::string name, std::string data) : m_name(std::move(name)), m_data(std::move(data)) {
    // ListenLoopback writes the chosen port into m_port, which Url uses.
    m_fd = lz::test::ListenLoopback(m_port, 8);
    m_thread = std::thread([this] { Run(); });
  }
  ~FtpServer() {
    // Shutting the listening socket down wakes the blocking accept in Run, which then returns so
    // the join can finish.
    m_stop = true;
    ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
    m_thread.join();
  }
  std::string Url(const std::string& name) const { return "ftp://127.0.0.1:" + std::to_string(m_port) + "/" + name; }
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
  }

 private:
  void Run() {
    while (!m_stop) {
      int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      // Sessions are served one at a time; a second client waits until the current one ends.
      Session(c);
      ::close(c);
    }
  }
  void Session(int c) {
    SendAll(c, "220 ready\r\n");
    std::string buf;
    // pasv holds the data listener opened by the latest EPSV, and rest holds the offset set by
    // REST. Each applies only to the next RETR, which resets both.
    int pasv = -1;
    size_t rest = 0;
    char chunk[4096];
    for (;;) {
      size_t nl;
      // Reads until a full CRLF-terminated command is buffered; a closed or failed connection ends
      // the session.
      while ((nl = buf.find("\r\n")) == std::string::npos) {
        ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buf.append(chunk, size_t(n));
      }
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 2);
      std::string cmd = line.substr(0, line.find(' '));
      std::string arg = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commands.push_back(line);
      }
      // A leading slash is stripped, so "/film.webm" from the URL path matches the stored name.
      if (arg.rfind('/', 0) == 0) arg.erase(0, 1);
      if (cmd == "USER")
        SendAll(c, "331 password\r\n");
      else if (cmd == "PASS")
        SendAll(c, "230 in\r\n");
      else if (cmd == "PWD")
        SendAll(c, "257 \"/\"\r\n");
      else if (cmd == "TYPE")
        SendAll(c, "200 ok\r\n");
      else if (cmd == "EPSV") {
        int port = 0;
        // Every EPSV opens a fresh loopback listener whose port goes back in the 229 reply.
        pasv = lz::test::ListenLoopback(port, 8);
        SendAll(c, "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)\r\n");
      } else if (cmd == "SIZE") {
        // SIZE of any other name answers 550, which is how a missing file is reported before any
        // transfer.
        SendAll(c, arg == m_name ? "213 " + std::to_string(m_data.size()) + "\r\n" : "550 no such file\r\n");
      } else if (cmd == "MDTM") {
        SendAll(c, "213 20260101000000\r\n");
      } else if (cmd == "REST") {
        // Kept as the start offset for the next RETR, so a range is served by skipping on the
        // server rather than by reading and dropping.
        rest = std::stoul(arg);
        SendAll(c, "350 ok\r\n");
      } else if (cmd == "RETR") {
        if (arg != m_name || pasv < 0) {
          SendAll(c, "550 no such file\r\n");
          continue;
        }
        SendAll(c, "150 sending\r\n");
        // Waits for the client to connect to the passive port, then closes the listener so each
        // transfer uses its own port.
        int d = ::accept4(pasv, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(pasv);
        pasv = -1;
        // The offset is clamped to the file size, so a REST past the end sends nothing instead of
        // throwing.
        bool sent = d >= 0 && SendAll(d, m_data.substr(std::min(rest, m_data.size())));
        if (d >= 0) ::close(d);
        rest = 0;
        SendAll(c, sent ? "226 done\r\n" : "426 aborted\r\n");
      } else if (cmd == "QUIT") {
        SendAll(c, "221 bye\r\n");
        return;
      } else {
        SendAll(c, "502 not here\r\n");
      }
    }
  }

  std::string m_name, m_data;
  int m_fd = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::mutex m_mutex;
  std::vector<std::string> m_commands;
};

TEST(SiteRelayFtp, WholeFileAndRangesResumedAtTheirOffset) {
  std::string data;
  // 300,000 bytes cycling through the letters in steps of 13, so a slice taken at the wrong offset
  // differs from the expected one.
  for (int i = 0; i < 300000; ++i) data += char('A' + i * 13 % 26);
  FtpServer ftp("film.webm", data);

  lzsite::SiteConfig config;
  lzsite::Site site(config, "", nullptr);
  lzsite::SiteServer server;
  site.Install(server);
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  httplib::Client c("127.0.0.1", port);
  // URL encoding is turned off so the ftp address goes into u exactly as written.
  c.set_url_encode(false);

  auto whole = c.Get("/relay?u=" + ftp.Url("film.webm"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->get_header_value("Content-Type"), "video/webm");
  EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");
  EXPECT_TRUE(whole->body == data);

  // 250000 through 250099 inclusive is 100 bytes, out of a 300000-byte total.
  auto part = c.Get("/relay?u=" + ftp.Url("film.webm"), {{"Range", "bytes=250000-250099"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 250000-250099/300000");
  EXPECT_EQ(part->body, data.substr(250000, 100));
  bool resumed = false;
  // The relay must have sent REST with the range's start offset to the ftp server.
  for (const std::string& cmd : ftp.Commands()) resumed = resumed || cmd == "REST 250000";
  EXPECT_TRUE(resumed);

  auto missing = c.Get("/relay?u=" + ftp.Url("gone.webm"));
  ASSERT_TRUE(missing);
  // SIZE and RETR of gone.webm both answer 550, which the relay must turn into a client error.
  EXPECT_GE(missing->status, 400);

  server.stop();
  t.join();
}

}  // namespace
