/*
 * Reads one HTTP request from raw bytes. Feed first runs ScanHead over the head to insist on CRLF
 * line endings, refuse folded lines and cap the head's size. The bytes then go to Parser, a Beast
 * basic_parser that fills an http::Request from its callbacks and refuses repeated framing
 * headers, bodies on GET or HEAD, POST or PUT without a length, and bodies over the target's
 * limit. A refusal from either stage is kept through Refuse as a status and reason. The reader
 * moves from kNeedMore to kRefused or kComplete, and after that Feed consumes nothing.
 */
#include "RequestParser.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>

namespace lzsite {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

bool IsStreamTarget(std::string_view target) {
  // A plain prefix match: "/relay?u=..." and "/bigger" both match.
  for (std::string_view prefix : {"/stream/", "/relay", "/media/", "/download/", "/big", "/subs/", "/play/", "/hls/"})
    if (target.substr(0, prefix.size()) == prefix) return true;
  return false;
}

size_t BodyLimitFor(std::string_view target, const ServerLimits& limits) {
  // Only targets under "/stream/" get maxStreamBody; every other target is held to maxBody.
  return target.substr(0, 8) == "/stream/" ? limits.maxStreamBody : limits.maxBody;
}

namespace {

beast::string_view Trimmed(beast::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

}  // namespace

// Beast's request parser, building the site's request as it goes and adding
// the site's rules; a refusal it decides itself is kept in `status`.
class RequestReader::Parser final : public bhttp::basic_parser<true> {
 public:
  explicit Parser(const ServerLimits& limits) : m_limits(limits) {
    // Beast's header limit is 32-bit, so a larger configured size is clamped rather than
    // truncated.
    header_limit(std::uint32_t(std::min<size_t>(limits.maxHeadBytes, 0xFFFFFFFFu)));
    // Eager mode lets one put() go on from the head into the body instead of stopping at the
    // header's end.
    eager(true);
  }

  http::Request req;
  int status = 0;
  std::string reason;
  bool expectContinue = false;

 private:
  void Fail(beast::error_code& ec, int s, const char* why) {
    status = s;
    reason = why;
    ec = bhttp::error::bad_value;
  }

  void on_request_impl(bhttp::verb, beast::string_view method, beast::string_view target, int version,
                       beast::error_code& ec) override {
    if (target.empty() || target.front() != '/') return Fail(ec, 400, "请求的地址不对");
    if (target.size() > m_limits.maxTargetBytes) return Fail(ec, 414, "");
    req.method = std::string(method);
    req.target = std::string(target);
    req.version = version;
    // The body limit depends on the target, so it is set here, as soon as the request line is read
    // and before any header arrives.
    m_limit = BodyLimitFor(req.target, m_limits);
    body_limit(std::uint64_t(m_limit));
  }

  // This parser reads requests only, so a status line is a parse error.
  void on_response_impl(int, beast::string_view, int, beast::error_code& ec) override { ec = bhttp::error::bad_value; }

  void on_field_impl(bhttp::field f, beast::string_view name, beast::string_view value, beast::error_code& ec) override {
    if (f == bhttp::field::content_length) {
      // Beast takes a repeated length that agrees ("5, 5", or two lines):
      // framing given twice is refused here, whatever it says.
      if (++m_lengths > 1 || value.find(',') != beast::string_view::npos)
        return Fail(ec, 400, "请求的长度重复");
    } else if (f == bhttp::field::transfer_encoding) {
      if (++m_encodings > 1 || !beast::iequals(Trimmed(value), "chunked"))
        return Fail(ec, 400, "请求的传输编码不对");
    } else if (f == bhttp::field::expect) {
      expectContinue = beast::iequals(Trimmed(value), "100-continue");
    }
    req.headers.emplace(std::string(name), std::string(value));
  }

  void on_header_impl(beast::error_code& ec) override {
    // A "Content-Length: 0" counts as no body, so GET and HEAD may still carry that header.
    const bool hasBody = chunked() || (content_length() && *content_length() > 0);
    if ((req.method == "GET" || req.method == "HEAD") && (hasBody || chunked()))
      return Fail(ec, 400, "GET 和 HEAD 请求不能带内容");
    if ((req.method == "POST" || req.method == "PUT") && !chunked() && !content_length())
      return Fail(ec, 411, "请求缺少长度");
  }

  void on_body_init_impl(const boost::optional<std::uint64_t>& length, beast::error_code&) override {
    // The reservation is capped at the limit, so a huge announced length reserves no more than may
    // be accepted.
    if (length) req.body.reserve(size_t(std::min<std::uint64_t>(*length, m_limit)));
  }

  size_t on_body_impl(beast::string_view body, beast::error_code& ec) override {
    if (req.body.size() + body.size() > m_limit) {
      Fail(ec, 413, "请求内容太大");
      return 0;
    }
    req.body.append(body.data(), body.size());
    return body.size();
  }

  void on_chunk_header_impl(std::uint64_t size, beast::string_view, beast::error_code& ec) override {
    // Testing `size` alone first keeps the sum from wrapping around when a chunk header announces
    // a value near 2^64.
    if (size > m_limit || req.body.size() + size > m_limit) Fail(ec, 413, "请求内容太大");
  }

  size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code& ec) override {
    return on_body_impl(body, ec);
  }

  void on_finish_impl(beast::error_code&) override {}

  const ServerLimits& m_limits;
  size_t m_limit = 0;
  int m_lengths = 0;
  int m_encodings = 0;
};

RequestReader::RequestReader(const ServerLimits& limits)
    : m_limits(limits), m_parser(std::make_unique<Parser>(limits)) {}

RequestReader::~RequestReader() = default;

bool RequestReader::HeadDone() const { return m_parser->is_header_done(); }
bool RequestReader::ExpectContinue() const { return m_parser->expectContinue; }
// Before the head is done, this reports false whatever the request says.
bool RequestReader::KeepAlive() const { return m_parser->is_header_done() && m_parser->keep_alive(); }
http::Request& RequestReader::Request() { return m_parser->req; }

void RequestReader::Refuse(int status, std::string reason) {
  m_state = State::kRefused;
  m_refuseStatus = status;
  m_refuseReason = std::move(reason);
}

// Checks the head's line endings and folds on the bytes received so far
// (Beast takes a head only once its blank line is in); true once the whole
// head is in and checked.
bool RequestReader::ScanHead(const char* data, size_t size) {
  // Scanning resumes at m_scanned and looks back at data[i-1..i-3], so `data` must hold the
  // request from its first byte. Feed consumes nothing until the head is whole, so the caller
  // passes the same growing buffer again.
  for (size_t i = m_scanned; i < size; ++i) {
    const char c = data[i];
    if (c == '\n') {
      if (i == 0 || data[i - 1] != '\r') {
        Refuse(400, "请求头的换行不对");
        return false;
      }
      // "\r\n\r\n" ends the head, and i + 1 is its length. For "GET / HTTP/1.1\r\nHost: x\r\n\r\n"
      // that is 27 bytes, which is checked against maxHeadBytes.
      if (i >= 3 && data[i - 2] == '\n' && data[i - 3] == '\r') {
        if (i + 1 > m_limits.maxHeadBytes) {
          Refuse(431, "请求头太大");
          return false;
        }
        m_scanned = ~size_t(0);  // the head is whole: no more scanning
        return true;
      }
    } else if ((c == ' ' || c == '\t') && i >= 2 && data[i - 1] == '\n') {
      Refuse(400, "请求头不能折行");
      return false;
    }
  }
  m_scanned = size;
  // No blank line yet, and the bytes already exceed the limit.
  if (size > m_limits.maxHeadBytes) Refuse(431, "请求头太大");
  return false;
}

size_t RequestReader::Feed(const char* data, size_t size) {
  if (m_state != State::kNeedMore || size == 0) return 0;
  // ScanHead returns false both while waiting and on refusal; either way no bytes are consumed.
  if (m_scanned != ~size_t(0) && !ScanHead(data, size)) return 0;
  size_t used = 0;
  while (used < size) {
    beast::error_code ec;
    // put() may take only part of the bytes (the head, say, or one body piece), so the loop feeds
    // it the rest.
    const size_t n = m_parser->put(boost::asio::const_buffer(data + used, size - used), ec);
    used += n;
    if (ec == bhttp::error::need_more) {
      // The whole head is here (ScanHead): Beast asks for more only when a
      // line of it cannot be read (a request line "GET / H", which it would
      // then never finish, for one).
      if (!m_parser->is_header_done()) Refuse(400, "请求格式不对");
      break;
    }
    if (ec) {
      // The parser's own status wins over the generic mapping of Beast's error codes below.
      if (m_parser->status)
        Refuse(m_parser->status, m_parser->reason);
      else if (ec == bhttp::error::header_limit)
        Refuse(431, "请求头太大");
      else if (ec == bhttp::error::body_limit)
        Refuse(413, "请求内容太大");
      else
        Refuse(400, "请求格式不对");
      return used;
    }
    if (m_parser->is_done()) {
      m_state = State::kComplete;
      break;
    }
    // No progress without an error: stop rather than loop forever.
    if (n == 0) break;
  }
  return used;
}

}  // namespace lzsite
