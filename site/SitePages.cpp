/*
 * Builds each page of the site as a UTF-8 HTML string. Most go through Page, which wraps a body in
 * the shared banner, stylesheet and GBK meta tag; the bulletin and the blog articles are written
 * as bare documents. Query bytes are turned into UTF-8 by RawQueryText, Base64Decode and
 * ToUtf8Guess, and most builders pass the text they are given through HtmlEscape. The kVideos
 * catalogue drives the rainbow list and player pages through 1-based ids. DemoLinks turns the
 * configured demo file and magnet into the links that several pages offer.
 */
#include "SitePages.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <numeric>
#include <random>

#include "text/Gbk.h"
#include "text/Percent.h"

namespace lzsite {
namespace {

// A catalogue entry's position plus one is the id that RainbowListPage puts into its links and
// RainbowPlayerPage takes back.
struct Video {
  const char* title;
  const char* file;  // under /media/ of this site
  const char* hash;  // 40 hex digits
};

// The demo catalogue: classic Chinese animation titles, played from the
// site's /media/ folder (filled with --media) or as magnet links.
const Video kVideos[] = {
    {"大闹天宫", "danao-tiangong.mp4", "3f2a9c1e5b7d4a6f8e0c2b4d6f8a1c3e5b7d9f01"},
    {"小蝌蚪找妈妈", "xiaokedou.mp4", "a1b2c3d4e5f60718293a4b5c6d7e8f9012345678"},
    {"三个和尚", "sange-heshang.mp4", "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c"},
    {"哪吒闹海", "nezha-naohai.mp4", "9e8d7c6b5a4938271605f4e3d2c1b0a99e8d7c6b"},
    {"骄傲的将军", "jiaoao-jiangjun.mp4", "1234567890abcdef1234567890abcdef12345678"},
    {"牧笛", "mudi.mp4", "fedcba0987654321fedcba0987654321fedcba09"},
    {"山水情", "shanshuiqing.mp4", "5a5b5c5d5e5f6061626364656667686970717273"},
    {"鹿铃", "luling.mp4", "7a7b7c7d7e7f8081828384858687888990919293"},
    {"九色鹿", "jiuselu.mp4", "aa11bb22cc33dd44ee55ff6600778899aabbccdd"},
    {"天书奇谭", "tianshu-qitan.mp4", "0123456789abcdef0123456789abcdef01234567"},
    {"阿凡提的故事", "afanti.mp4", "13579bdf02468ace13579bdf02468ace13579bdf"},
    {"葫芦兄弟", "hulu-xiongdi.mp4", "2468ace013579bdf2468ace013579bdf2468ace0"},
};
// Derived from the array, so adding an entry changes both the id range checked by
// RainbowPlayerPage and the cycle length of RainbowListPage.
constexpr int kVideoCount = sizeof(kVideos) / sizeof(kVideos[0]);

// Inlined into the head of every Page; the classes top, main, cards, card, list and note used by
// the builders below are defined here.
const char* kStyle =
    "body{font-family:'Noto Sans CJK SC','WenQuanYi Micro Hei',sans-serif;margin:0;background:#f4f7fb;color:#223;}"
    ".top{background:linear-gradient(90deg,#1f6fb2,#38a3d1);color:#fff;padding:14px 24px;}"
    ".top h1{margin:0;font-size:22px;font-weight:600}.top p{margin:4px 0 0;font-size:13px;opacity:.9}"
    ".main{padding:16px 24px;}a{color:#1f6fb2;text-decoration:none}a:hover{text-decoration:underline}"
    ".cards{display:flex;flex-wrap:wrap;gap:12px}.card{background:#fff;border-radius:8px;padding:12px 16px;"
    "box-shadow:0 1px 3px rgba(0,0,0,.12);min-width:180px}.card h3{margin:0 0 6px;font-size:16px}"
    "code{background:#eef2f7;padding:1px 5px;border-radius:4px;word-break:break-all}"
    "table.list{border-collapse:collapse;background:#fff}table.list td{border-bottom:1px solid #e3e8ef;padding:2px 8px}"
    "video{max-width:100%;background:#000;border-radius:6px}.note{color:#667;font-size:13px}";

}  // namespace

// Concatenates the shell in a fixed order: title and style in the head, extraHead right after the
// style, a banner with the heading and the sub line (only when sub is non-empty), then body inside
// the main div. Arguments are inserted exactly as given, so any escaping must already be done by
// the caller.
std::string Page(const std::string& title, const std::string& heading, const std::string& sub, const std::string& body,
                 const std::string& extraHead) {
  std::string s;
  s += "<!DOCTYPE html>\r\n<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">\r\n";
  s += "<title>" + title + "</title>\r\n<style>" + std::string(kStyle) + "</style>" + extraHead +
       "</head>\r\n<body>\r\n";
  s += "<div class=\"top\"><h1>" + heading + "</h1>";
  if (!sub.empty()) s += "<p>" + sub + "</p>";
  s += "</div>\r\n<div class=\"main\">\r\n" + body + "\r\n</div>\r\n</body></html>\r\n";
  return s;
}

namespace {

// Checks byte patterns only: the lead byte fixes how many continuation bytes follow, and each of
// them must have the form 10xxxxxx. For example, E4 B8 AD gives n = 2, both followers match, and i
// advances by 3.
bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Lead byte 0xxxxxxx gives 0 followers, 110xxxxx gives 1, 1110xxxx gives 2 and 11110xxx gives
    // 3; a stray continuation byte, or 0xF8 and above, gives -1.
    int n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (n < 0) return false;
    for (int k = 1; k <= n; ++k)
      if (i + size_t(k) >= s.size() || (static_cast<unsigned char>(s[i + size_t(k)]) & 0xC0) != 0x80) return false;
    i += size_t(n) + 1;
  }
  return true;
}

// The demo links: the demo file over http, and as a magnet when the site
// seeds it.
std::vector<std::pair<std::string, std::string>> DemoLinks(const SiteConfig& c) {
  // The http link is always index 0 and the magnet, when present, index 1; RainbowPlayerPage picks
  // by that position. Without a demo file the list is empty even if a magnet is set.
  std::vector<std::pair<std::string, std::string>> links;
  if (c.demoFile.empty()) return links;
  links.emplace_back("演示视频（http）", c.base + "/media/" + c.demoFile);
  if (!c.demoMagnet.empty()) links.emplace_back("演示视频（磁力链接）", c.demoMagnet);
  return links;
}

}  // namespace

// Splits at the first '?' only and keeps the text still percent-encoded: "/a?b?c" gives "b?c".
std::string RawQueryText(std::string_view target) {
  size_t q = target.find('?');
  return q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
}

// Bytes that pass ValidUtf8 are returned unchanged, so plain ASCII never reaches the GBK
// conversion; anything else is read as GBK with invalid bytes dropped.
std::string ToUtf8Guess(std::string_view bytes) {
  return ValidUtf8(bytes) ? std::string(bytes) : lz::GbkToUtf8(bytes, lz::GbkInvalid::Drop);
}

std::string PageBytes(std::string_view utf8Html) { return lz::GbkFromUtf8(utf8Html, lz::GbkUnmappable::CharReference); }

// Escapes both quote kinds as well as &, < and >, so the result fits element text and either kind
// of quoted attribute. Other bytes, including multi-byte UTF-8, are copied one by one.
std::string HtmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Base64Decode(std::string_view s) {
  // Sized for the largest possible output: each 4 input characters give at most 3 bytes, plus 3
  // for a partial last group. For 10 characters that is 2*3+3 = 9 bytes, later trimmed to len.
  std::string out(s.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // The no-padding variant stops at "=" or any other character outside the
  // alphabet (b64_end set), which is where the Base64 text ends.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), s.data(), s.size(), nullptr, &len,
                        &end, sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0)
    return {};
  out.resize(len);
  return out;
}

// The channel links are fixed; only the demo rows depend on the config. Each demo link is escaped
// both for the code cell and for the /index.php?u= href.
std::string HomePage(const SiteConfig& c) {
  std::string b;
  b += "<div class=\"cards\">\r\n";
  b += "<div class=\"card\"><h3>频道</h3><a href=\"/tv/qyzx1.html\">爱奇艺</a> · <a "
       "href=\"/tv/fhsp1.html\">凤凰视频</a> · "
       "<a href=\"/tv/kgyy1.html\">酷狗音乐</a> · <a href=\"/tv/wldt1.html\">在线电台</a><br>"
       "<a href=\"/huashu.htm\">电视直播</a> · <a href=\"/frank.php\">彩虹云点播</a> · <a "
       "href=\"/book\">留言</a></div>\r\n";
  b += "<div class=\"card\"><h3>怎么播放</h3>复制一个下载链接（http、ftp、thunder、ed2k、magnet、bt:// ……），<br>"
       "澜舟影视盒会弹出播放窗口，点“播 放”即可在线观看。</div>\r\n";
  b += "</div>\r\n<h3>试一试：复制下面的链接</h3>\r\n";
  const auto demos = DemoLinks(c);
  // The note is shown only when there are no demos; the table that follows is still emitted,
  // empty.
  if (demos.empty()) b += "<p class=\"note\">本站没有找到演示视频（media 文件夹里没有 demo.webm）。</p>\r\n";
  b += "<table class=\"list\">\r\n";
  for (const auto& [title, link] : demos)
    b += "<tr><td style=\"white-space:nowrap\">" + title + "</td><td><code>" + HtmlEscape(link) +
         "</code></td><td style=\"white-space:nowrap\"><a href=\"/index.php?u=" + HtmlEscape(link) +
         "\">在本页播放</a></td></tr>\r\n";
  b += "</table>\r\n<p class=\"note\">本站运行在本机 " + HtmlEscape(c.base) +
       "，是澜舟影视盒自带的演示站点。<a href=\"/demo/popup.html\">弹出窗口演示</a></p>";
  return Page("澜舟影视盒", "澜舟影视盒", "复制即播放 · 免下载在线观看", b);
}

// Linear search over four fixed channels. An unknown name returns an empty string, which callers
// can tell apart from a page because Page never returns an empty one.
std::string ChannelPage(const std::string& name) {
  struct Channel {
    const char* name;
    const char* title;
    const char* sub;
    const char* items[6];
  } channels[] = {
      {"qyzx1", "爱奇艺", "精选影视", {"大闹天宫", "天书奇谭", "哪吒闹海", "九色鹿", "葫芦兄弟", "阿凡提的故事"}},
      {"fhsp1",
       "凤凰视频",
       "资讯与纪录片",
       {"今日要闻", "纪录片：长江", "财经观察", "文化大观园", "旅行日记", "科技前沿"}},
      {"kgyy1", "酷狗音乐", "好音乐，听得见", {"茉莉花", "渔舟唱晚", "春江花月夜", "高山流水", "梁祝", "彩云追月"}},
      {"wldt1", "在线电台", "24 小时不间断", {"音乐之声", "经典老歌", "轻松调频", "新闻广播", "交通广播", "戏曲频道"}},
  };
  for (const auto& ch : channels) {
    if (name != ch.name) continue;
    std::string b = "<div class=\"cards\">\r\n";
    for (const char* item : ch.items)
      b += "<div class=\"card\"><h3>" + std::string(item) + "</h3><span class=\"note\">" + ch.title +
           " · 点击播放</span></div>\r\n";
    b += "</div>";
    return Page(ch.title, ch.title, ch.sub, b);
  }
  return {};
}

// The token, names and messages are all escaped. The vector is walked backwards, so its last
// element is shown first, and an empty name shows as the default nickname.
std::string BookPage(const std::vector<std::pair<std::string, std::string>>& messages, const std::string& token) {
  std::string b =
      "<form method=\"post\" action=\"/book\"><input type=\"hidden\" name=\"token\" value=\"" + HtmlEscape(token) +
      "\">昵称 <input type=\"text\" name=\"name\" size=\"12\"> "
      "留言 <input type=\"text\" name=\"msg\" size=\"50\"> <input type=\"submit\" value=\"提交\"></form>\r\n";
  if (messages.empty()) b += "<p class=\"note\">还没有留言，来说两句吧。</p>\r\n";
  for (auto it = messages.rbegin(); it != messages.rend(); ++it)
    b += "<div class=\"card\" style=\"margin-top:8px\"><b>" + HtmlEscape(it->first.empty() ? "网友" : it->first) +
         "</b>：" + HtmlEscape(it->second) + "</div>\r\n";
  return Page("留言", "留言本", "欢迎留下您的意见和建议", b);
}

// Bypasses Page, so it has no stylesheet or banner; rainbowBase and version are inserted as
// configured.
std::string BulletinPage(const SiteConfig& c) {
  std::string s =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">"
      "<title>公告</title></head><body>\r\n";
  s += "<p>欢迎使用澜舟影视盒</p>\r\n";
  s += "<p>彩虹" + c.rainbowBase + "</p>\r\n";
  s += "<p>澜舟影视盒v" + c.version + "</p>\r\n<p>澜舟开始v1.1 </p>\r\n";
  s += "</body></html>\r\n";
  return s;
}

// The arrays are parallel, with channels[i] paired with shows[i]; the loop bound of 6 must match
// both lengths.
std::string TvGuidePage() {
  const char* channels[] = {"CCTV-1 综合", "CCTV-4 中文国际", "CCTV-9 纪录", "CCTV-少儿", "浙江卫视", "湖南卫视"};
  const char* shows[] = {"新闻联播", "远方的家", "自然传奇", "动画大放映", "中国蓝剧场", "快乐大本营"};
  std::string b = "<table class=\"list\">\r\n<tr><td><b>频道</b></td><td><b>正在播出</b></td></tr>\r\n";
  for (int i = 0; i < 6; ++i) b += "<tr><td>" + std::string(channels[i]) + "</td><td>" + shows[i] + "</td></tr>\r\n";
  b += "</table>";
  return Page("电视直播", "电视直播", "节目导视", b);
}

std::string PortalHome() {
  // The top 110 pixels are out of view when the box shows this page
  // enlarged, so the form sits below a tall banner.
  std::string b =
      "<div style=\"height:40px\"></div>\r\n"
      "<form id=\"playform\" method=\"get\" action=\"play\">\r\n"
      "<input type=\"text\" id=\"playurl\" name=\"playurl\" size=\"80\"> "
      "<input type=\"submit\" id=\"playfrm\" name=\"playfrm\" value=\"云播放\">\r\n</form>\r\n"
      "<p class=\"note\">粘贴下载链接或 11 位影片编码，点“云播放”。</p>";
  return Page("音符云播", "音符云播", "云点播门户", b);
}

// The code comes from the caller and is escaped in both the subtitle and the body.
std::string PortalCodePage(const std::string& code) {
  return Page("音符云播", "音符云播", "影片编码 " + HtmlEscape(code),
              "<p>影片编码：<code id=\"code\">" + HtmlEscape(code) +
                  "</code></p><p>本站的影片库里没有这个编码的影片，无法播放。</p>");
}

// Shares its layout with CloudPlayPage and RainbowVodPage: PlayBlock fills the body and PlayHead
// the extra head, with c.resume passed through.
std::string PortalPlayPage(const SiteConfig& c, const std::string& link) {
  return Page("音符云播", "音符云播", "正在播放", PlayBlock(link, c.resume), PlayHead());
}

std::string RainbowStartPage() {
  std::string b =
      "<div class=\"cards\"><div class=\"card\"><h3><a href=\"frank.php?rand_url\">随机网络视频</a></h3>"
      "直接播放的网络视频</div><div class=\"card\"><h3><a href=\"frank.php?rand_bt\">随机 BT 视频</a></h3>"
      "磁力链接云点播</div></div>";
  return Page("彩虹云点播", "彩虹云点播", "随便看看", b);
}

// A seeded shuffle fixes the order, and row n takes order[(n-1) % count]. With 12 entries and rows
// = 30, row 14 reuses order[1] and gets the episode suffix 2, since (14-1)/12+1 = 2. The suffix is
// added only when rows exceed the catalogue, and rows of 0 or less give an empty table.
std::string RainbowListPage(const std::string& kind, int rows, unsigned seed) {
  std::vector<int> order(kVideoCount);
  std::iota(order.begin(), order.end(), 0);
  // mt19937 gives the same sequence for the same seed, but how std::shuffle draws from it is up to
  // the standard library, so the order for a given seed can differ between libraries.
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  // The list starts 60 pixels down: the box cuts that much off the top.
  std::string b = "<div style=\"height:20px\"></div><table class=\"list\" width=\"100%\">\r\n";
  for (int n = 1; n <= rows; ++n) {
    int id = order[size_t((n - 1) % kVideoCount)];
    std::string title = kVideos[id].title;
    if (rows > kVideoCount) title += " 第" + std::to_string((n - 1) / kVideoCount + 1) + "集";
    // The key is kind plus the 1-based id, so "bt-3" stands for kVideos[2].
    std::string key = kind + "-" + std::to_string(id + 1);
    b += "<tr>\r\n<td height=\"30\" width=\"30\" align=\"center\">" + std::to_string(n) + "</td>\r\n";
    b += "<td width=\"\" align=\"left\"><a href=\"frank.php?play=" + key + "\" title=\"" + title + "\">" + title +
         "</a></td>\r\n";
    b += "<td width=\"80\" align=\"center\"><a href=\"frank.php?info=" + key +
         "\" class=\"info\">详情</a></td>\r\n</tr>\r\n";
  }
  b += "</table>";
  return Page("彩虹云点播", "彩虹云点播", kind == "bt" ? "随机 BT 视频" : "随机网络视频", b);
}

// Ids outside 1..kVideoCount get a short not-found page. Otherwise the page offers a demo instead:
// the magnet, at index 1, for kind "bt" when one exists, and the http demo in every other case.
std::string RainbowPlayerPage(const SiteConfig& c, const std::string& kind, int id) {
  if (id < 1 || id > kVideoCount) return Page("彩虹云点播", "彩虹云点播", "", "<p>没有这个视频。</p>");
  const Video& v = kVideos[id - 1];
  std::string b = "<h2>" + std::string(v.title) + "</h2>\r\n";
  b += std::string("<p>本站没有《") + v.title + "》的片源，无法播放。";
  const auto demos = DemoLinks(c);
  if (!demos.empty()) {
    const auto& demo = kind == "bt" && demos.size() > 1 ? demos[1] : demos[0];
    b += "可以看看本站自带的<a href=\"/index.php?u=" + HtmlEscape(demo.second) + "\">" + demo.first + "</a>。";
  }
  b += "</p>\r\n";
  return Page(v.title, "彩虹云点播", v.title, b);
}

std::string RainbowVodPage(const SiteConfig& c, const std::string& base64) {
  // Decoded bytes are guessed as UTF-8 or GBK; a failed decode gives an empty link, which is
  // passed to PlayBlock as it is.
  std::string link = ToUtf8Guess(Base64Decode(base64));
  return Page("彩虹云点播", "彩虹云点播", "彩虹云点播核心", PlayBlock(link, c.resume), PlayHead());
}

std::string RandomPage(const SiteConfig& c, unsigned seed) {
  const auto demos = DemoLinks(c);
  if (demos.empty()) return Page("随机视频", "随机视频", "手气不错", "<p>本站没有可以播放的视频。</p>");
  // Only the first output of a fresh mt19937 is used, so a given seed always picks the same demo;
  // with two demos, an even first output picks the http one.
  const auto& demo = demos[std::mt19937(seed)() % demos.size()];
  std::string b = "<h2>" + demo.first + "</h2>\r\n";
  // "form" first: the page then reads the link form-encoded.
  b += "<form action=\"/index.php\" method=\"get\"><input type=\"hidden\" name=\"form\" value=\"1\">\r\n";
  b += "<input type=\"text\" name=\"u\" size=\"70\" value=\"" + HtmlEscape(demo.second) + "\">\r\n";
  b += "<input type=\"submit\" value=\"播放\"></form>";
  return Page("随机视频", "随机视频", "手气不错", b);
}

std::string CloudPlayPage(const SiteConfig& c, const std::string& link) {
  return Page("云点播", "云点播", "澜舟云点播", PlayBlock(link, c.resume), PlayHead());
}

// Both why and address are escaped, so error text and raw addresses can be passed in directly.
std::string RelayErrorPage(const std::string& why, const std::string& address) {
  return Page("转发失败", "转发失败", "",
              "<p>" + HtmlEscape(why) + "</p><p>地址：<code>" + HtmlEscape(address) + "</code></p>");
}

std::string CloudDiskPage() {
  return Page("网盘", "澜舟网盘", "我的云端文件",
              "<div class=\"cards\"><div class=\"card\"><h3>我的视频</h3>0 个文件</div>"
              "<div class=\"card\"><h3>我的分享</h3>0 个文件</div></div>");
}

std::string SharePage(const std::string& shareid, const std::string& uk) {
  return Page("升级链接", "澜舟影视盒下载", "分享 " + HtmlEscape(shareid) + " / " + HtmlEscape(uk),
              "<p>最新版本的澜舟影视盒在这里下载。</p>");
}

std::string QvodSamplePage(const std::string& query) {
  return Page("qvod 示例", "qvod 示例页", "", "<p>示例链接：<code id=\"link\">" + HtmlEscape(query) + "</code></p>");
}

// Besides the link the user can click, the script opens a second window 300 ms after the page
// loads.
std::string PopupDemoPage() {
  std::string b =
      "<p>这个页面会打开一个新窗口，澜舟影视盒把它收进一个小条，5 秒后清理掉。</p>\r\n"
      "<p><a id=\"open\" href=\"/tv/kgyy1.html\" target=\"_blank\">点此打开新窗口</a></p>\r\n"
      "<script>setTimeout(function(){window.open('/tv/wldt1.html','_blank');},300);</script>";
  return Page("弹出窗口演示", "弹出窗口演示", "", b);
}

namespace {

std::string PercentEncodeUtf8(std::string_view s) { return lz::PercentEncode(s, "-._~:/?=&+"); }

// A blog article page: the box cuts the article out between these markers.
// `article` starts by closing the class attribute of its div.
std::string BlogArticle(const std::string& title, const std::string& article) {
  // The title goes into both title and h2 exactly as given; callers in this file pass only fixed
  // titles.
  return "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head><body>\r\n<div class=\"mod-blogpage-wraper\"><h2>" + title +
         "</h2><div class=\"content mod-cs-content text-content clearfix" + article +
         " </div>    <div class=\"mod-tagbox clearfix\"><a href=\"#\">澜舟影视盒</a></div></div>\r\n</body></html>\r\n";
}

}  // namespace

// Returns the text after the last '/', or the whole value when there is no slash; "dir/" and an
// empty updateFile both give an empty name.
std::string UpdateFileName(const SiteConfig& c) {
  size_t slash = c.updateFile.find_last_of('/');
  return slash == std::string::npos ? c.updateFile : c.updateFile.substr(slash + 1);
}

// An empty file name falls back to "lanzhoubox" for both the name field and the download path. The
// four fields are joined with 丨 in the order build, name, address, signature, then percent-encoded
// as a whole.
std::string VersionNotesPage(const SiteConfig& c) {
  std::string name = UpdateFileName(c);
  if (name.empty()) name = "lanzhoubox";
  const std::string record =
      c.updateBuild + "丨" + name + "丨" + c.base + "/download/" + name + "丨" + c.updateSignature;
  return BlogArticle("澜舟影视盒版本", "\"> <pre>" + PercentEncodeUtf8(record) + "</pre>");
}

std::string ReleaseNotesPage(const SiteConfig&) {
  return BlogArticle("澜舟影视盒更新说明",
                     "\"> <pre>澜舟影视盒 新版本更新说明：<br />1. 播放更流畅，启动更快。<br />"
                     "2. 新增频道与节目导视。<br />3. 更新文件均经过签名校验，请放心升级。&nbsp;</pre>");
}

// The path is escaped because it is shown in the banner subtitle.
std::string NotFoundPage(const std::string& path) {
  return Page("404", "页面不存在", HtmlEscape(path), "<p><a href=\"/\">返回首页</a></p>");
}

// Appends whole lines only while another still stays under bytes, then the closing tags, so the
// result ends near bytes and at most a few bytes past it. A tiny bytes value yields only the
// opening and closing lines. The reserve covers every case, so the loop does not reallocate.
std::string BigPage(size_t bytes) {
  std::string s = "<html><body>\r\n";
  const std::string line = "<p>澜舟影视盒 throughput line 0123456789 abcdefghijklmnopqrstuvwxyz</p>\r\n";
  s.reserve(bytes + line.size() + 32);
  while (s.size() + line.size() < bytes) s += line;
  s += "</body></html>\r\n";
  return s;
}

}  // namespace lzsite
