#pragma once
// The desktop clipboard (QClipboard, the "clipboard" selection), as GBK text.
#include "ui/Clipboard.h"

namespace lz {

class QtClipboard : public Clipboard {
 public:
  Text ReadText() override;
  void WriteText(const Text& text) override;
};

}  // namespace lz
