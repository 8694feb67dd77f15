#pragma once
// The update check's pure steps: reading the bulletin page, comparing the
// published version and build, cleaning the update-notes pages and
// splitting the version record.
#include <vector>

#include "web/GbkText.h"

namespace lz {

// The running version and build, and the update module's title.
inline constexpr float kRunningVersion = 4.2f;
inline constexpr const char* kRunningBuild = "42";
inline constexpr const char* kUpdateModuleTitle = "自动更新模块测试";
// Where a leftover previous program file is kept, in the program's directory.
inline constexpr const char* kPreviousProgramName = "Temp.100";
// The two update-notes pages on UpdateNotesHost: the version record and
// the release notes.
inline constexpr const char* kVersionNotesPath = "/lanzhou/item/0b5c7e2d";
inline constexpr const char* kReleaseNotesPath = "/lanzhou/item/0b5c7e2e";
// Separator of the version record's fields: U+4E28, GBK D8 AD.
inline constexpr const char* kRecordSeparator = "\xD8\xAD";

struct BulletinInfo {
  Text rainbowBase;  // <p>彩虹(...)</p>
  Text versionText;  // <p>澜舟影视盒v(...)</p> followed by the fixed next line
};

// Applies the two patterns of the bulletin page, one after the other.
BulletinInfo ReadBulletin(const Text& page);

// The published version, held as a 32-bit float, is above 4.2.
bool IsNewerVersion(const Text& versionText);
// "澜舟影视盒升级到V" + version + "了！O(∩_∩)O" (GBK).
Text UpgradePromptText(const Text& versionText);
// Title of the prompt, "升级吗" (GBK).
Text UpgradePromptTitle();

// The article of an update-notes page: cut out between its markers,
// percent-decoded from UTF-8, and its markup reduced by the fixed
// replacements.
Text CleanUpdateNotes(const Text& page);
// Reads the page with a plain GET and cleans it; empty when unreadable.
Text FetchUpdateNotes(const Text& address);

// Fields of the version record (split at the separator), by position from 1.
struct VersionRecord {
  std::vector<Text> fields;
  // Field i (1-based), empty when the record has fewer fields.
  Text Field(int i) const;
};
VersionRecord SplitVersionRecord(const Text& versionText);

enum class BuildComparison { Newer, Same, Older };
// Field 1 of the record against the running build, both as whole numbers.
// A record without field 1 counts as Older: nothing is opened.
BuildComparison CompareBuilds(const Text& versionText, const Text& currentBuild);

}  // namespace lz
