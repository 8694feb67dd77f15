#pragma once
// The pages of the box's own site, built as UTF-8 HTML; main.cpp sends them
// as GBK. Every text that comes from a request is escaped before it is put
// into a page.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lzsite {

struct SiteConfig {
  std::string base;         // this site's own address, e.g. http://127.0.0.1:8620
  std::string version;      // published version on the bulletin page
  std::string rainbowBase;  // address the rainbow player puts before the Base64 link
  // The published update: build number, the new program file served at
  // /download/<its name>, and the base64 Ed25519 signature of the record
  // (build, file name and the file's SHA-256; scripts/sign-update sign).
  std::string updateBuild = "42";
  std::string updateFile;
  std::string updateSignature;
};

// Paths of the two update-notes pages (blog articles, UTF-8).
inline constexpr const char* kVersionNotesPath = "/lanzhou/item/0b5c7e2d";
inline constexpr const char* kReleaseNotesPath = "/lanzhou/item/0b5c7e2e";

// Query of a raw request target split at "&" and the first "=", without
// decoding (keys without "=" get an empty value).
std::multimap<std::string, std::string> RawQuery(std::string_view target);
// Everything after the first "?" of a raw target (empty without "?").
std::string RawQueryText(std::string_view target);
// %XX decoding; "+" stays as it is.
std::string PercentDecode(std::string_view s);
// A decoded query value that is not valid UTF-8 is taken as GBK.
std::string ToUtf8Guess(std::string_view bytes);
std::string HtmlEscape(std::string_view s);
// Standard Base64 decoding; stops at the first character outside the alphabet.
std::string Base64Decode(std::string_view s);

std::string HomePage(const SiteConfig& c);
// name: "qyzx1", "fhsp1", "kgyy1" or "wldt1"; empty when unknown.
std::string ChannelPage(const std::string& name);
std::string BookPage(const std::vector<std::pair<std::string, std::string>>& messages);
std::string BulletinPage(const SiteConfig& c);
std::string TvGuidePage();
std::string PortalHome();
std::string PortalCodePage(const std::string& code);
std::string PortalPlayPage(const std::string& link);
std::string RainbowStartPage();
// kind: "url" or "bt"; rows: how many list rows (the catalogue repeats).
std::string RainbowListPage(const std::string& kind, int rows, unsigned seed);
std::string RainbowPlayerPage(const std::string& kind, int id);
std::string RainbowVodPage(const std::string& base64);
std::string RandomPage(const SiteConfig& c, unsigned seed);
std::string CloudPlayPage(const std::string& link);
std::string CloudDiskPage();
std::string SharePage(const std::string& shareid, const std::string& uk);
std::string QvodSamplePage(const std::string& query);
std::string PopupDemoPage();
std::string NotFoundPage(const std::string& path);
// The update file's name (its last path part), empty when none is published.
std::string UpdateFileName(const SiteConfig& c);
// Blog article holding the version record, percent-encoded as the blog
// writes it: build丨file name丨download address丨signature.
std::string VersionNotesPage(const SiteConfig& c);
// Blog article with the release notes.
std::string ReleaseNotesPage(const SiteConfig& c);
// A plain page of about `bytes` bytes (for throughput measurements).
std::string BigPage(size_t bytes);

}  // namespace lzsite
