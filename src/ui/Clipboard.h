#pragma once
// The desktop clipboard, as text. Real: QClipboard; tests: a scripted one.
#include "web/GbkText.h"

namespace lz {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Current clipboard text as GBK; empty when the clipboard holds no text.
  virtual Text ReadText() = 0;
  virtual void WriteText(const Text& text) = 0;
};

}  // namespace lz
