#pragma once
// The system's text type and its small helpers.
//
// Every text the box handles is a byte string in code page 936 (GBK):
// lengths and positions count bytes, positions are 1-based, and a search
// that finds nothing yields -1. Conversion to and from QString happens only
// at the widget and clipboard boundary, through ToQString / FromQString.
#include <QString>
#include <string>
#include <string_view>
#include <vector>

namespace lz {

using Text = std::string;  // GBK bytes

// Position (1-based) of `what` in `s`, searching from byte position `start`
// (1-based; values below 1 count as 1). -1 when absent or `what` is empty.
int Find(std::string_view s, std::string_view what, int start = 1);
// Same, comparing ASCII letters without regard to case.
int FindNoCase(std::string_view s, std::string_view what, int start = 1);
// Position of the last occurrence of `what`, -1 when absent.
int FindLast(std::string_view s, std::string_view what);

// The first n bytes (all of s when shorter; empty for n <= 0).
Text Left(std::string_view s, int n);
// The last n bytes.
Text Right(std::string_view s, int n);
// n bytes from 1-based position start (to the end when n < 0).
Text Mid(std::string_view s, int start, int n = -1);

// Splits at every occurrence of sep. An empty text gives no members; empty
// members between separators are kept.
std::vector<Text> Split(std::string_view s, std::string_view sep);
// Replaces every occurrence of from (non-empty) by to, left to right.
Text ReplaceAll(std::string_view s, std::string_view from, std::string_view to);
// ASCII upper / lower case; other bytes unchanged.
Text ToUpperAscii(std::string_view s);
Text ToLowerAscii(std::string_view s);

// The UI boundary: GBK bytes <-> QString.
QString ToQString(std::string_view gbk);
Text FromQString(const QString& s);
// Like FromQString, but a character GBK has no code for (U+2028, emoji)
// becomes its UTF-8 bytes percent-encoded ("%E2%80%A8") instead of "?", so
// a copied link keeps meaning what it meant. Used where clipboard text
// enters the box.
Text FromQStringKeepingLinks(const QString& s);
// ToQString for reading: runs of percent escapes that spell non-ASCII
// UTF-8 characters (kept so in GBK text, which lacks them: emoji) are
// shown as the characters. For display only; the text itself is unchanged.
QString ToQStringShowingCharacters(std::string_view gbk);

}  // namespace lz
