#pragma once
// One compiled regular expression run once over one text (PCRE2, UTF mode).
// Matches and groups count from 1; out-of-range indexes give empty text or 0.
// Texts in and out are GBK; matching works on the decoded characters.
#include <memory>
#include <vector>

#include "web/GbkText.h"

namespace lz {

class RegexHelper {
 public:
  RegexHelper();
  ~RegexHelper();
  // Copies share the compiled expression and the match list and carry
  // their own copy of the text.
  RegexHelper(const RegexHelper&);
  RegexHelper& operator=(const RegexHelper&);

  // Compiles `pattern` and runs it over `text`, replacing the previous
  // matches. False when the pattern is invalid (the match list is then
  // empty). A match or depth limit ends the match list where it was hit.
  bool Create(const Text& pattern, const Text& text, bool caseSensitive = false, bool multiline = true,
              bool global = true);
  // Same, taking the text over instead of copying it (large pages).
  bool Create(const Text& pattern, Text&& text, bool caseSensitive = false, bool multiline = true,
              bool global = true);
  Text GetPattern() const;
  Text Replace(const Text& replacement) const;
  int MatchCount() const;
  // position (optional): 0-based byte offset of the match in the stored text;
  // -1 when there is no such match or group.
  Text MatchText(int i, int* position = nullptr) const;
  Text SubMatchText(int i, int g, int* position = nullptr) const;
  int GroupCount() const;

 private:
  struct State;
  std::shared_ptr<const State> m_state;  // expression and matches, shared by copies
  Text m_text;
};

}  // namespace lz
