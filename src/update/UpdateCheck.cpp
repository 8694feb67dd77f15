/*
 * Reads the bulletin page with two regular expressions, compares the published version as a float
 * and the build as an integer with the running ones, and fetches update-notes pages with libcurl.
 * A fetched page is capped in size, cut down to its article and stripped of markup by fixed
 * replacements. The version record is split at its separator, and its fields are read by 1-based
 * position through VersionRecord::Field.
 */
#include "update/UpdateCheck.h"

#include <curl/curl.h>

#include "update/UpdateText.h"
#include "web/HtmlEntities.h"
#include "web/PageAccess.h"
#include "web/RegexHelper.h"
#include "web/TextNumber.h"

namespace lz {
namespace {

// 8 << 20 is 8,388,608 bytes; a page that grows past this aborts the whole transfer.
constexpr size_t kNotesPageLimit = 8 << 20;  // an update-notes page is a small article

size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Text*>(user);
  size_t n = size * count;
  // Returning fewer bytes than libcurl handed over makes it stop with a write error. An oversized
  // page therefore makes FetchUpdateNotes return empty rather than a truncated article.
  if (body->size() + n > kNotesPageLimit) return 0;
  body->append(data, n);
  return n;
}

}  // namespace

BulletinInfo ReadBulletin(const Text& page) {
  BulletinInfo info;
  RegexHelper re;
  re.Create(FromQString(QStringLiteral("<p>彩虹(.*?)</p>")), page);
  info.rainbowBase = DecodeHtmlEntities(re.SubMatchText(1, 1));
  // The same helper is reused on the whole page. This pattern matches only when the version
  // paragraph is followed by exactly the fixed next paragraph, CRLF line ends included; otherwise
  // versionText comes out of SubMatchText unmatched.
  re.Create(FromQString(QStringLiteral("<p>澜舟影视盒v(.*?)</p>\r\n<p>澜舟开始v1.1 </p>\r\n")), page);
  info.versionText = re.SubMatchText(1, 1);
  return info;
}

bool IsNewerVersion(const Text& versionText) {
  // Both sides are floats: "4.3" gives 4.3f > 4.2f, so it is newer, while "4.2" equals
  // kRunningVersion and is not newer.
  const float published = static_cast<float>(TextToNumber(versionText));
  return published > kRunningVersion;
}

Text UpgradePromptText(const Text& versionText) {
  return FromQString(QStringLiteral("澜舟影视盒升级到V")) + versionText + FromQString(QStringLiteral("了！O(∩_∩)O"));
}

Text UpgradePromptTitle() { return FromQString(QStringLiteral("升级吗")); }

Text CleanUpdateNotes(const Text& page) {
  Text t = TextBetween(page, "content mod-cs-content text-content clearfix", "mod-tagbox clearfix");
  t = PercentDecodeUtf8(t);
  // Order matters: "</p><p>" must become one line break before the lone "<p>" rule runs, or a
  // stray "</p>" would stay in front of every break.
  static const std::pair<const char*, const char*> kSteps[] = {
      {"</p><p>", "\r\n"},
      {"</p></pre>", ""},
      {"<p>", "\r\n"},
      {"<br />", "\r\n"},
      {"\"> <pre>", ""},
      {"</p> </div>    <div class=\"", ""},
      {"</pre> </div>    <div class=\"", ""},
      {"&nbsp;", ""},
  };
  for (const auto& [from, to] : kSteps) t = ReplaceAll(t, from, to);
  return t;
}

Text FetchUpdateNotes(const Text& address) {
  CURL* curl = curl_easy_init();
  if (!curl) return {};
  Text body;
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  // Both the first request and every redirect are limited to http and https, and at most 10
  // redirects are followed.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  if (void* share = PageAccessCookieShare()) curl_easy_setopt(curl, CURLOPT_SHARE, share);
  // An empty cookie file name turns on libcurl's cookie engine without reading any file, so
  // cookies from the shared handle are sent and received.
  curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return {};
  return CleanUpdateNotes(body);
}

Text VersionRecord::Field(int i) const {
  // Positions are 1-based: with three fields, Field(3) is fields[2], while Field(0) and Field(4)
  // return an empty Text.
  return i >= 1 && i <= static_cast<int>(fields.size()) ? fields[static_cast<size_t>(i - 1)] : Text();
}

VersionRecord SplitVersionRecord(const Text& versionText) { return {Split(versionText, kRecordSeparator)}; }

BuildComparison CompareBuilds(const Text& versionText, const Text& currentBuild) {
  VersionRecord record = SplitVersionRecord(versionText);
  // A record with no fields at all is treated as Older, so no update is offered.
  if (record.fields.empty()) return BuildComparison::Older;
  const int published = TextToInt(record.Field(1));
  const int running = TextToInt(currentBuild);
  if (published > running) return BuildComparison::Newer;
  if (published == running) return BuildComparison::Same;
  return BuildComparison::Older;
}

}  // namespace lz
