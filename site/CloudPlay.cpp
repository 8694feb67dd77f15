/*
 * Turns a link into a play plan, then into the HTML of the cloud-play page. PlanFor classifies the
 * link through Plan, which unwraps a thunder link once and rewrites a bare info hash as a magnet
 * address. PlayBlock writes the plan and the playable media types into script objects and adds
 * either a message for links it cannot play or the video element. It adds hls.js when the
 * address's extension is not one of the usually direct containers. JsString escapes every value
 * placed in those scripts, and CopiedLink recovers a link from the raw query text.
 */
#include "CloudPlay.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "SitePages.h"
#include "stream/MediaType.h"
#include "text/Hex.h"
#include "text/LinkClassifier.h"

namespace lzsite {
namespace {

// "thunder://" + Base64("AA" + address + "ZZ")
std::string ThunderAddress(const std::string& link) {
  std::string inner = ToUtf8Guess(Base64Decode(link.substr(10)));
  if (inner.size() < 4 || inner.compare(0, 2, "AA") != 0 || inner.compare(inner.size() - 2, 2, "ZZ") != 0) return {};
  return inner.substr(2, inner.size() - 4);
}

// `link` stays the text as given while `address` may change. At depth 1, a thunder link that wraps
// another thunder link falls to kUnsupported, so unwrapping stops after one level.
PlayPlan Plan(const std::string& link, const std::string& address, int depth) {
  PlayPlan p;
  p.link = link;
  p.address = address;
  const lz::ClassifiedLink c = lz::ClassifyLink(address, lz::SchemeCase::Any);
  // At depth 0 the address equals the link, so an empty address means no link (kNone). At depth 1
  // the link is a thunder link, so an empty address means it did not decode.
  if (address.empty()) {
    p.kind = link.empty() ? PlayPlan::kNone : PlayPlan::kUnsupported;
    p.scheme = "thunder";
  } else if (c.kind == lz::LinkKind::Magnet || c.kind == lz::LinkKind::Bt) {
    p.kind = PlayPlan::kTorrent;
  } else if (c.kind == lz::LinkKind::InfoHash) {
    // As a magnet link, which takes either spelling of an info hash.
    p.kind = PlayPlan::kTorrent;
    p.address = "magnet:?xt=urn:btih:" + address;
  } else if (c.kind == lz::LinkKind::Web) {
    p.kind = PlayPlan::kDirect;
  } else if (c.kind == lz::LinkKind::Ftp) {
    p.kind = PlayPlan::kRelay;
  } else if (c.kind == lz::LinkKind::Thunder && depth == 0) {
    return Plan(link, ThunderAddress(address), 1);
  } else {
    p.kind = PlayPlan::kUnsupported;
    size_t colon = address.find(':');
    p.scheme = colon != std::string::npos && colon < 16 ? address.substr(0, colon) : std::string();
    std::transform(p.scheme.begin(), p.scheme.end(), p.scheme.begin(),
                   [](unsigned char ch) { return char(std::tolower(ch)); });
  }
  return p;
}

// The player's style and behaviour live in site/www/ (embedded into the
// program, served under /assets/).
const char* kPlayStyle = "<link rel=\"stylesheet\" href=\"/assets/player.css\">\r\n";
const char* kPlayScript =
    "<script src=\"/assets/player-keys.js\" charset=\"utf-8\"></script>\r\n"
    "<script src=\"/assets/player.js\" charset=\"utf-8\"></script>\r\n";
// hls.js, for a file that likely needs HLS: loaded and compiled while the
// player script loads and the site probes the file.
const char* kHlsScript = "<script id=\"hlsjs\" src=\"/assets/hls.light.min.js\" async></script>\r\n";

// Containers the browser mostly plays as they are; files in others usually
// need HLS.
constexpr std::string_view kUsuallyDirect[] = {"mp4", "m4v", "webm", "mov", "ogv", "ogg"};

bool UsuallyDirect(const std::string& address) {
  const std::string path = address.substr(0, address.find_first_of("?#"));
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
  return std::find(std::begin(kUsuallyDirect), std::end(kUsuallyDirect), ext) != std::end(kUsuallyDirect);
}

}  // namespace

PlayPlan PlanFor(const std::string& link) { return Plan(link, link, 0); }

std::string JsString(const std::string& utf8) {
  auto unit = [&](std::string& out, unsigned u) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += lz::kHexLower[(u >> shift) & 15];
  };
  std::string out = "\"";
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c == '\'')
        unit(out, c);
      else
        out += char(c);
      ++i;
      continue;
    }
    // One UTF-8 sequence; a byte that starts none is written as U+FFFD.
    int n = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    unsigned cp = n == 1 ? c & 0x1F : n == 2 ? c & 0x0F : c & 0x07;
    bool ok = n > 0;
    for (int k = 1; ok && k <= n; ++k) {
      // A sequence is cut short by the end of the text or by a byte that is not 10xxxxxx. In that
      // case only the lead byte is replaced and skipped, and the bytes after it are read again on
      // their own.
      if (i + size_t(k) >= utf8.size() || (static_cast<unsigned char>(utf8[i + size_t(k)]) & 0xC0) != 0x80) {
        ok = false;
      } else {
        cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + size_t(k)]) & 0x3F);
      }
    }
    if (!ok || cp > 0x10FFFF) {
      unit(out, 0xFFFD);
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      unit(out, 0xD800 + ((cp - 0x10000) >> 10));
      unit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(out, cp);
    }
    i += size_t(n) + 1;
  }
  return out + "\"";
}

// An escape is decoded only when two hex digits follow '%' and the byte is 0x80 or above, or one
// of the listed characters. "%E4%B8%AD" becomes three raw bytes and "%22" becomes '"', while "%20"
// stays as written.
std::string CopiedLink(std::string_view raw) {
  const auto hexValue = lz::HexDigitValue;
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && hexValue(raw[i + 1]) >= 0 && hexValue(raw[i + 2]) >= 0) {
      const int byte = hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2]);
      if (byte >= 0x80 || std::strchr("\"'<>\\^`{|}", byte)) {
        out += char(byte);
        i += 2;
        continue;
      }
    }
    out += raw[i];
  }
  // The decoded bytes, possibly GBK, are turned into UTF-8 only after every escape is resolved, so
  // a multi-byte character split over several escapes is read whole.
  return ToUtf8Guess(out);
}

std::string PlayHead() { return kPlayStyle; }

std::string PlayBlock(const std::string& link, const ResumeLookup& resume) {
  const PlayPlan plan = PlanFor(link);
  std::string b;
  // Indexed by plan.kind, so the order must follow PlayPlan::Kind.
  const char* kinds[] = {"none", "torrent", "direct", "relay", "unsupported"};
  std::string types;
  for (const auto& [ext, type] : lz::stream::PlayableMediaTypes())
    types += (types.empty() ? "" : ",") + JsString(std::string(ext)) + ":" + JsString(std::string(type));
  std::string known;
  // Only direct and relay plans ask for a resume point; a torrent plan carries none.
  if (resume && (plan.kind == PlayPlan::kDirect || plan.kind == PlayPlan::kRelay)) {
    const ResumePoint at = resume(plan.address);
    char start[32];
    // A start of zero or below is written as 0.0. Other starts keep one decimal: 83.27 gives
    // "83.3".
    std::snprintf(start, sizeof start, "%.1f", at.start > 0 ? at.start : 0.0);
    known = ",resume:{start:" + std::string(start) + ",notice:" + JsString(at.notice) + "}";
  }
  std::string direct;
  for (const std::string_view ext : kUsuallyDirect) direct += (direct.empty() ? "" : ",") + JsString(std::string(ext));
  b += "<script>window.LZ_PLAY={kind:" + JsString(kinds[plan.kind]) + ",link:" + JsString(plan.link) +
       ",address:" + JsString(plan.address) + known + ",usuallyDirect:[" + direct + "]};window.LZ_TYPES={" + types +
       "};</script>\r\n";
  // kNone and kUnsupported return without the video element. kUnsupported still appends the player
  // scripts, along with a read-only field and a button holding the link.
  switch (plan.kind) {
    case PlayPlan::kNone:
      b += "<p id=\"message\" style=\"display:block\">没有收到要播放的链接。请复制一个下载链接后再点“播 放”。</p>\r\n";
      return b;
    case PlayPlan::kUnsupported: {
      std::string what = plan.scheme.empty() ? std::string("这种链接") : " " + plan.scheme + " 链接";
      std::string head = plan.address.empty() ? std::string("这个 thunder 链接无法解码，里面没有可以播放的地址。")
                                              : "澜舟云点播不能播放" + what + "。";
      // The head is HTML-escaped because the scheme inside it comes from the link.
      b += "<div id=\"message\" style=\"display:block\"><b>" + HtmlEscape(head) +
           "</b>本站只能播放 http、https、ftp、thunder 链接和 BT 种子（magnet、bt://、info hash）。"
           "可以复制这个链接，用支持它的下载软件打开。</div>\r\n";
      b += "<p class=\"copyrow\"><input type=\"text\" id=\"copylink\" readonly value=\"" + HtmlEscape(link) +
           "\"> <button id=\"copybutton\">复制链接</button></p>\r\n";
      b += "<p>链接：<code id=\"link\">" + HtmlEscape(link) + "</code></p>\r\n";
      return b + kPlayScript;
    }
    default:
      break;
  }
  // Only direct and relay plans whose extension is not in kUsuallyDirect get hls.js; torrent plans
  // never do here.
  if ((plan.kind == PlayPlan::kDirect || plan.kind == PlayPlan::kRelay) && !UsuallyDirect(plan.address))
    b += kHlsScript;
  b += "<video id=\"player\" controls autoplay width=\"880\"></video>\r\n";
  b += "<p id=\"status\" class=\"note\"></p>\r\n<div id=\"message\"></div>\r\n";
  b += "<div id=\"filesbox\" style=\"display:none\"><h3>种子里的文件</h3><ul id=\"files\"></ul></div>\r\n";
  b += "<p>链接：<code id=\"link\">" + HtmlEscape(link) + "</code> <button id=\"copybutton\">复制链接</button></p>\r\n";
  // The address differs from the link for a decoded thunder link or an info hash turned into a
  // magnet link.
  if (plan.address != link) b += "<p class=\"note\">地址：<code>" + HtmlEscape(plan.address) + "</code></p>\r\n";
  return b + kPlayScript;
}

}  // namespace lzsite
