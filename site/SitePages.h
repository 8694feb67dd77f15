#pragma once
// The pages of the box's own site, built as UTF-8 HTML; main.cpp sends them
// as GBK. Every text that comes from a request is escaped before it is put
// into a page.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "CloudPlay.h"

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
  // The demo video under /media/ (empty when the media folder has none) and
  // its magnet link while the site seeds it.
  std::string demoFile;
  std::string demoMagnet;
  // Where each address stopped playing last time (none: the page asks).
  ResumeLookup resume;
};

// A whole page in the site's look (UTF-8; sent as GBK).
std::string Page(const std::string& title, const std::string& heading, const std::string& sub, const std::string& body,
                 const std::string& extraHead = {});

// Paths of the two update-notes pages (blog articles, UTF-8).
inline constexpr const char* kVersionNotesPath = "/lanzhou/item/0b5c7e2d";
inline constexpr const char* kReleaseNotesPath = "/lanzhou/item/0b5c7e2e";

// Everything after the first "?" of a raw target (empty without "?").
std::string RawQueryText(std::string_view target);
// A decoded query value that is not valid UTF-8 is taken as GBK (bytes that
// are no GBK character are left out).
std::string ToUtf8Guess(std::string_view bytes);
// A UTF-8 page as the site sends it: GBK, every character GBK lacks written
// as a character reference ("&#x1F600;"), so that the page still shows it.
std::string PageBytes(std::string_view utf8Html);
std::string HtmlEscape(std::string_view s);
// Standard Base64 decoding (libsodium); stops at the first character
// outside the alphabet, empty when the text before it is no Base64.
std::string Base64Decode(std::string_view s);

std::string HomePage(const SiteConfig& c);
// name: "qyzx1", "fhsp1", "kgyy1" or "wldt1"; empty when unknown.
std::string ChannelPage(const std::string& name);
// `token`: this run's form secret, sent back with each new message.
std::string BookPage(const std::vector<std::pair<std::string, std::string>>& messages, const std::string& token);
std::string BulletinPage(const SiteConfig& c);
std::string TvGuidePage();
std::string PortalHome();
std::string PortalCodePage(const std::string& code);
std::string PortalPlayPage(const SiteConfig& c, const std::string& link);
std::string RainbowStartPage();
// kind: "url" or "bt"; rows: how many list rows (the catalogue repeats).
std::string RainbowListPage(const std::string& kind, int rows, unsigned seed);
std::string RainbowPlayerPage(const SiteConfig& c, const std::string& kind, int id);
std::string RainbowVodPage(const SiteConfig& c, const std::string& base64);
std::string RandomPage(const SiteConfig& c, unsigned seed);
// The cloud-play page for a link (see CloudPlay.h for what it plays).
std::string CloudPlayPage(const SiteConfig& c, const std::string& link);
std::string RelayErrorPage(const std::string& why, const std::string& address);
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
