#pragma once
// The desktop clipboard (QClipboard, the "clipboard" selection), as GBK text.
//
// The monitor reads it ten times a second; on X11 every read is a round trip
// to the owning program. The text is therefore kept until the toolkit reports
// a change of the clipboard, and read afresh at least every two seconds in
// case a change went unreported.
//
// A text longer than any link (kMaxLinkLength) reads as no text: it is
// dropped before any conversion, and not fetched again until the toolkit
// reports a change. Characters GBK has no code for arrive percent-encoded
// as UTF-8 (FromQStringKeepingLinks).
#include <QElapsedTimer>
#include <QObject>

#include "ui/Clipboard.h"

namespace lz {

class QtClipboard : public Clipboard {
 public:
  QtClipboard();
  ~QtClipboard() override;
  Text ReadText() override;
  void WriteText(const Text& text) override;

  static constexpr qint64 kMaxCacheAgeMs = 2000;

 private:
  QObject m_context;  // owns the change connection
  Text m_cached;
  bool m_valid = false;
  bool m_tooLong = false;  // the kept (empty) text stands for an over-long one
  QElapsedTimer m_age;
};

}  // namespace lz
