#pragma once
// The routes of the box's own site. Every page is answered by Site::Handle
// from the raw request target; the streaming engine adds its own /stream/
// routes to the same server.
#include "Http.h"

#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "SitePages.h"

namespace lzsite {

// The path of a raw request target (up to the first "?"), percent-decoded.
std::string RequestPath(std::string_view target);
// `name` of a path "<prefix><name><suffix>"; false when the path has another
// shape, the name is empty or holds a byte `allowed` refuses.
bool PathName(std::string_view path, std::string_view prefix, std::string_view suffix, bool (*allowed)(unsigned char),
              std::string& name);
// Content type by a file name's (or an address's) extension, from the one
// table the engine's routes use too.
std::string MediaType(const std::string& name);
// A name under the media folder: no "/", no leading ".", no control byte
// (a "%00" in the address must not cut the name short).
bool SafeMediaName(std::string_view name);

class Site {
 public:
  // `log`, when set, gets one line "METHOD raw-target" per request.
  Site(SiteConfig config, std::string mediaDir, std::ostream* log);

  // Answers every route of the site (GET, HEAD and the guestbook's POST),
  // after Admit.
  void Handle(const http::Request& req, http::Response& res);
  // Whether the request may be served (see RequestGuard.h); when not, `res`
  // holds the refusal. Puts the framing and sniffing rules on every answer.
  bool Admit(const http::Request& req, http::Response& res);
  // Puts Handle on `server`; paths under /stream/, /play/ and /hls/ go on
  // to the routes the engine and the media routes registered there.
  void Install(http::Server& server);

  // Requests that go on to routes registered on the server itself (the
  // engine's, the guestbook's POST) wait for `ready`: those routes may
  // still be added while the server runs.
  void HoldLibraryRoutesUntil(std::shared_future<void> ready) { m_libraryRoutes = std::move(ready); }
  // The demo's magnet link, once the site seeds it.
  void SetDemoMagnet(const std::string& magnet);
  // This run's secret in the site's forms (a POST without it is refused).
  const std::string& FormToken() const { return m_formToken; }

 private:
  void Log(const http::Request& req);
  void Route(const http::Request& req, http::Response& res);
  void ServeMedia(const http::Request& req, http::Response& res, const std::string& name);
  void ServeUpdateFile(const http::Request& req, http::Response& res);

  SiteConfig Config();

  std::shared_future<void> m_libraryRoutes;
  std::mutex m_configMutex;
  SiteConfig m_config;
  std::string m_mediaDir;
  std::ostream* m_log;
  std::mutex m_logMutex;
  std::mutex m_bookMutex;
  std::vector<std::pair<std::string, std::string>> m_book;
  // One order per run: the box re-reads the list page the user sees, and
  // its items must match that page row for row.
  const unsigned m_listSeed;
  const std::string m_formToken;
};

// Sends a file (or the part a Range header asks for) without reading it
// into memory; 404 when it cannot be opened.
void ServeFile(const http::Request& req, http::Response& res, const std::string& path,
               const std::string& contentType);

}  // namespace lzsite
