#pragma once
// How long a text may be to count as a link. Links are short; a clipboard
// holding megabytes of text is not a link, and carrying it through the
// monitor, the edit boxes and the history would cost gigabytes of memory
// and minutes of work for nothing.
namespace lz {

// Characters of a clipboard text and the most the address box and the
// hidden mirror boxes hold; bytes (GBK) of a link read from the clipboard
// and of each field of a history record.
inline constexpr int kMaxLinkLength = 64 * 1024;

}  // namespace lz
