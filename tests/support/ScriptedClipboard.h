#pragma once
// A clipboard that holds one text in memory and counts its uses.
#include <functional>
#include <vector>

#include "ui/Clipboard.h"

namespace lz {

class ScriptedClipboard : public Clipboard {
 public:
  Text ReadText() override {
    ++reads;
    if (onRead) onRead();
    return text;
  }
  void WriteText(const Text& t) override {
    text = t;
    writes.push_back(t);
  }

  Text text;
  std::vector<Text> writes;
  int reads = 0;
  // Runs before each read returns (lets a test change the text mid-handler).
  std::function<void()> onRead;
};

}  // namespace lz
