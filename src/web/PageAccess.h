#pragma once
// HTTP page access over libcurl (one process-wide cookie store).
#include <cstddef>
#include <functional>

#include "web/GbkText.h"

namespace lz {

// Fetches one page and returns its body (empty when no request was made or
// nothing was read). Parameters after the address may be left out:
//   address      rewritten with the normalised address (blanks trimmed,
//                "http://" put in front when neither http:// nor https://).
//   访问方式      0 = GET, 1 = POST; any other value shows a notice and sends
//                nothing.
//   proxy        host:port of an HTTP proxy; empty or blanks = direct.
//   extraHeaders in: header lines (each ending in CR LF) placed first; out:
//                the whole composed header block. Null = none.
//   postData     POST body.
//   cookie       value of a Cookie header.
//   bodyConversion 1 = UTF-8 body to GBK, 2 = Big5 body to simplified GBK.
//   responseHeaders out: raw response headers, CR LF separated; 2048 blanks
//                when there was no response or they do not fit 2048 bytes.
// Pending UI events are processed while the body arrives, so other handlers
// can run nested inside a fetch.
Text 网页_访问(Text& address, int 访问方式 = 0, const Text& proxy = {}, Text* extraHeaders = nullptr,
               const Text& postData = {}, const Text& cookie = {}, int bodyConversion = 0,
               Text* responseHeaders = nullptr);

// GET with the default headers; the body as text, empty on any failure.
Text FetchPageText(const Text& address);

// The process-wide cookie store (a curl share handle, CURLSH*), for other
// requests of the box that keep and send the same cookies; null when curl
// could not make one.
void* PageAccessCookieShare();

// Bounds that keep a bad server from holding the program: a connection
// that is not made in time, a response that stalls (slower than
// minBytesPerSecond over stallSeconds), a body larger than maxBodyBytes
// (the body is cut there) and redirect chains longer than maxRedirects.
struct PageAccessSettings {
  long connectSeconds = 30;
  long stallSeconds = 30;
  long minBytesPerSecond = 1;
  // The whole fetch, however the server sends, ends after this long.
  long deadlineSeconds = 60;
  std::size_t maxBodyBytes = 64u * 1024u * 1024u;
  long maxRedirects = 20;
  // https: certificates are always checked, against this PEM file when
  // set, else against the system's trusted authorities.
  Text trustedCertificates;
};
void SetPageAccessSettings(const PageAccessSettings& settings);
PageAccessSettings GetPageAccessSettings();

// Notices of the page access (the bad-method notice). The GUI installs a
// handler that shows a message box owned by the program's first visible
// window; without one a notice is dropped. The handler returns the button
// pressed minus 1.
using NoticeHandler = std::function<int(const Text& text, int style, const Text& title)>;
void SetNoticeHandler(NoticeHandler handler);
// style 0x40 = information icon with an OK button; title "友情提醒".
int RaiseNotice(const Text& text, int style = 0x40);
int RaiseNotice(const Text& text, int style, const Text& title);

}  // namespace lz
