#include "CloudPlay.h"

#include <algorithm>
#include <cctype>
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

PlayPlan Plan(const std::string& link, const std::string& address, int depth) {
  PlayPlan p;
  p.link = link;
  p.address = address;
  const lz::ClassifiedLink c = lz::ClassifyLink(address, lz::SchemeCase::Any);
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

const char* kPlayStyle =
    "<style>#message{display:none;background:#fff4e5;border:1px solid #f0c36d;border-radius:6px;padding:10px "
    "14px;margin:10px 0;max-width:860px}#status{min-height:1.4em}#files li{margin:2px 0}"
    "#files li.now{font-weight:600}.copyrow input{width:640px;max-width:90%}</style>\r\n";

// The player's behaviour. The page carries the plan in LZ_PLAY; the link is
// completed from the page address, whose "#..." part the browser never sends.
const char* kPlayScript = R"JS(<script>
(function () {
  var P = window.LZ_PLAY;
  if (!P) return;
  var $ = function (id) { return document.getElementById(id); };
  var v = $('player'), status = $('status'), msg = $('message');
  var href = location.href, hashAt = href.indexOf('#');
  var fragment = hashAt < 0 ? '' : href.substring(hashAt);
  // The browser writes a fragment's characters outside ASCII as escapes:
  // those are turned back, escapes the link itself holds stay.
  fragment = fragment.replace(/(%[89a-fA-F][0-9a-fA-F])+/g, function (run) {
    try { return decodeURIComponent(run); } catch (e) { return run; }
  });
  var link = P.link + fragment;
  if ($('link')) $('link').textContent = link;
  if ($('copylink')) $('copylink').value = link;

  function esc(s) {
    return String(s).replace(/[&<>"']/g, function (c) {
      return {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'}[c];
    });
  }
  function copy(text, button) {
    var t = document.createElement('textarea');
    t.value = text; document.body.appendChild(t); t.select();
    var ok = false;
    try { ok = document.execCommand('copy'); } catch (e) {}
    document.body.removeChild(t);
    if (!ok && navigator.clipboard) navigator.clipboard.writeText(text).then(function () {}, function () {});
    if (button) button.textContent = '已复制';
  }
  window.lzCopy = copy;
  function copyRow(text) {
    return '<p class="copyrow"><input type="text" readonly value="' + esc(text) + '"> ' +
      '<button onclick="lzCopy(this.previousElementSibling.value, this)">复制地址</button></p>';
  }
  if ($('copybutton')) $('copybutton').onclick = function () { copy(link, this); };
  function say(html) { msg.innerHTML = html; msg.style.display = 'block'; }
  function setStatus(text) { if (status) status.textContent = text; }
  function absolute(a) { return new URL(a, location.href).href; }

  var TYPES = window.LZ_TYPES || {};
  function ext(name) {
    var m = /\.([A-Za-z0-9]+)$/.exec(String(name).split(/[?#]/)[0]);
    return m ? m[1].toLowerCase() : '';
  }
  // canPlayType rules out containers the engine has no demuxer for; a
  // container it knows may still hold a codec it cannot decode, which the
  // error event tells.
  function decodable(name) {
    var t = TYPES[ext(name)];
    return !t || v.canPlayType(t) !== '';
  }
  // What an outside player should open: the link's own address where it has
  // one, else the site's stream.
  var outside = P.kind === 'torrent' ? '' : P.address;
  function cannotDecode(address) {
    if (torrent) torrent.done = true;
    address = outside || address;
    v.removeAttribute('src'); v.load(); v.style.display = 'none';
    setStatus('');
    say('<b>浏览器无法解码这个视频</b>（它的编码格式，例如 HEVC、AC-3 或 DTS，这里的播放器不支持）。' +
      '可以用外部播放器（如 mpv、VLC）打开这个地址：' + copyRow(absolute(address)));
  }
  function failed(text) {
    if (torrent) torrent.done = true;
    v.style.display = 'none'; setStatus(''); say(text);
  }

  if (v) {
    v.addEventListener('waiting', function () { if (!torrent) setStatus('缓冲中……'); });
    v.addEventListener('playing', function () { if (!torrent) setStatus('正在播放'); });
  }

  // Plays `address`; `fallback` gets one chance when the address fails.
  function play(address, name, fallback) {
    if (!decodable(name)) { cannotDecode(address); return; }
    v.onerror = function () {
      var code = v.error ? v.error.code : 0;
      if (fallback) { var f = fallback; fallback = null; f(); return; }
      if (torrent) { torrentError(address, name, code); return; }
      // A source that cannot be read reports the same code as an unknown
      // format; ask the server which one it was.
      fetch(address, {method: 'HEAD'}).then(function (r) {
        if (r.ok && (code === 3 || code === 4)) cannotDecode(address);
        else failed('无法读取这个视频（服务器回应 ' + r.status + '）。');
      }, function () { failed('无法读取这个视频：连接失败。'); });
    };
    v.src = address;
    var p = v.play();
    if (p && p.catch) p.catch(function () {});
  }
  function relayOf(address) { return '/relay?u=' + encodeURIComponent(address); }

  var torrent = null;
  if (P.kind === 'direct') {
    setStatus('正在连接……');
    play(P.address, P.address, function () {
      setStatus('源站不能直接播放，改由本站转发……');
      play(relayOf(P.address), P.address);
    });
  } else if (P.kind === 'relay') {
    setStatus('正在通过本站转发……');
    play(relayOf(P.address), P.address);
  } else if (P.kind === 'torrent') {
    startTorrent(P.link === P.address ? link : P.address);
  }

  function size(n) {
    if (n >= 1073741824) return (n / 1073741824).toFixed(2) + ' GB';
    if (n >= 1048576) return (n / 1048576).toFixed(1) + ' MB';
    return Math.max(0, Math.round(n / 1024)) + ' KB';
  }
  function startTorrent(address) {
    torrent = {hash: '', file: -1, started: false, listed: false, since: Date.now(), misses: 0, stalled: null};
    setStatus('正在获取种子信息……');
    fetch('/stream/open?u=' + encodeURIComponent(address)).then(function (r) { return r.json(); }).then(function (o) {
      if (o.error) { failed(esc(o.error)); return; }
      torrent.hash = o.infohash;
      torrent.file = typeof o.file === 'number' ? o.file : -1;
      poll();
    }, function () { failed('本站的下载引擎没有回应。'); });
  }
  function poll() {
    fetch('/stream/' + torrent.hash + '/status').then(function (r) { return r.json(); }).then(function (s) {
      torrent.misses = 0;
      show(s);
      if (!torrent.done) setTimeout(poll, 1000);
    }, function () {
      if (++torrent.misses >= 10) failed('本站的下载引擎没有回应。');
      else setTimeout(poll, 2000);
    });
  }
  // The player stopped with an error. Only when the engine has handed it data
  // can the video itself be at fault; otherwise the source has not sent any
  // yet, and playing starts again once it does.
  function torrentError(address, name, code) {
    fetch('/stream/' + torrent.hash + '/status').then(function (r) { return r.json(); }).then(function (s) {
      if (s.error) { show(s); return; }
      if ((s.servedBytes || 0) > 0 && (code === 3 || code === 4)) { cannotDecode(address); return; }
      torrent.stalled = {address: address, name: name, verified: s.fileVerified || 0, at: v.currentTime || 0};
      say('<b>下载源暂时没有数据</b>（' + (s.peers || 0) + ' 个来源）。有了数据会自动继续播放。');
    }, function () { failed('无法读取这个视频：连接失败。'); });
  }
  function resume() {
    var st = torrent.stalled;
    torrent.stalled = null;
    msg.style.display = 'none';
    if (st.at) v.addEventListener('loadedmetadata', function once() {
      v.removeEventListener('loadedmetadata', once);
      v.currentTime = st.at;
    });
    play(st.address, st.name);
  }
  // The file list comes a page at a time, once: the status polled every second stays small.
  function listFiles(from, chosen) {
    fetch('/stream/' + torrent.hash + '/files?from=' + from + '&count=200').then(function (r) {
      return r.json();
    }).then(function (l) {
      var files = l.files || [];
      if (l.total <= 1) return;
      var html = '';
      files.forEach(function (f) {
        var bt = 'bt://' + torrent.hash + '/' + f.index;
        html += '<li' + (f.index === chosen ? ' class="now"' : '') + '><a href="/index.php?u=' + esc(bt) + '">' +
          esc(f.path) + '</a> <span class="note">' + size(f.size) + (f.video ? '' : ' · 不是视频') + '</span></li>';
      });
      var list = $('files'), more = $('morefiles');
      if (more) more.parentNode.removeChild(more);
      list.insertAdjacentHTML('beforeend', html);
      var next = from + files.length;
      if (files.length && next < l.total) {
        list.insertAdjacentHTML('afterend', '<p id="morefiles"><button>再列出 ' + Math.min(200, l.total - next) +
          ' 个</button> <span class="note">共 ' + l.total + ' 个文件，已列出 ' + next + ' 个</span></p>');
        $('morefiles').firstChild.onclick = function () { this.disabled = true; listFiles(next, chosen); };
      }
      $('filesbox').style.display = 'block';
    }, function () {});
  }
  function show(s) {
    if (s.error) {
      failed((s.fileCount ? '' : '<b>没有找到可用的下载源。</b>') + esc(s.error));
      return;
    }
    if (!s.fileCount) {
      var waited = Math.round((Date.now() - torrent.since) / 1000);
      setStatus('正在获取种子信息……（' + (s.peers || 0) + ' 个来源，已等 ' + waited + ' 秒）');
      return;
    }
    var chosen = torrent.file >= 0 ? torrent.file : (typeof s.file === 'number' ? s.file : -1);
    if (!torrent.listed) {
      torrent.listed = true;
      if (s.fileCount > 1) listFiles(0, chosen);
    }
    var file = s.chosen && s.chosen.index === chosen ? s.chosen : null;
    if (!torrent.started) {
      if (!file) { failed('这个种子里没有可以播放的视频文件。'); return; }
      if (file.video === false) { failed('选中的文件不是视频：' + esc(file.path)); return; }
      torrent.started = true;
      play('/stream/' + torrent.hash + '/' + chosen, file.path);
    }
    if (torrent.stalled && (s.fileVerified || 0) > torrent.stalled.verified) resume();
    var line = [];
    if (torrent.stalled) line.push('下载源暂时没有数据');
    if (v.readyState < 3 && !v.paused) line.push('缓冲中');
    else if (!v.paused) line.push('正在播放');
    if (s.fileBytes && s.fileVerified >= s.fileBytes) {
      // Every byte is on this machine: sources and rates no longer matter.
      line.push('已全部缓存到本机（' + size(s.fileBytes) + '），可随意拖动');
    } else {
      line.push((s.peers || 0) + ' 个来源');
      line.push('下载 ' + size(s.downloadRate || 0) + '/s');
      if (s.windowBytes) line.push('缓冲 ' + Math.floor(100 * (s.windowVerified || 0) / s.windowBytes) + '%');
      if (s.fileBytes) line.push('全片已下载 ' + Math.floor(100 * (s.fileVerified || 0) / s.fileBytes) + '%');
    }
    setStatus(line.join(' · '));
  }
})();
</script>
)JS";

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
  return ToUtf8Guess(out);
}

std::string PlayHead() { return kPlayStyle; }

std::string PlayBlock(const std::string& link) {
  const PlayPlan plan = PlanFor(link);
  std::string b;
  const char* kinds[] = {"none", "torrent", "direct", "relay", "unsupported"};
  std::string types;
  for (const auto& [ext, type] : lz::stream::PlayableMediaTypes())
    types += (types.empty() ? "" : ",") + JsString(std::string(ext)) + ":" + JsString(std::string(type));
  b += "<script>window.LZ_PLAY={kind:" + JsString(kinds[plan.kind]) + ",link:" + JsString(plan.link) +
       ",address:" + JsString(plan.address) + "};window.LZ_TYPES={" + types + "};</script>\r\n";
  switch (plan.kind) {
    case PlayPlan::kNone:
      b += "<p id=\"message\" style=\"display:block\">没有收到要播放的链接。请复制一个下载链接后再点“播 放”。</p>\r\n";
      return b;
    case PlayPlan::kUnsupported: {
      std::string what = plan.scheme.empty() ? std::string("这种链接") : " " + plan.scheme + " 链接";
      std::string head = plan.address.empty() ? std::string("这个 thunder 链接无法解码，里面没有可以播放的地址。")
                                              : "澜舟云点播不能播放" + what + "。";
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
  b += "<video id=\"player\" controls autoplay width=\"880\"></video>\r\n";
  b += "<p id=\"status\" class=\"note\"></p>\r\n<div id=\"message\"></div>\r\n";
  b += "<div id=\"filesbox\" style=\"display:none\"><h3>种子里的文件</h3><ul id=\"files\"></ul></div>\r\n";
  b += "<p>链接：<code id=\"link\">" + HtmlEscape(link) + "</code> <button id=\"copybutton\">复制链接</button></p>\r\n";
  if (plan.address != link) b += "<p class=\"note\">地址：<code>" + HtmlEscape(plan.address) + "</code></p>\r\n";
  return b + kPlayScript;
}

}  // namespace lzsite
