#pragma once
// What a play dialog offers to play: the link, its kind and the title its
// history row gets. Fixed when the dialog opens and handed, with the
// user's choice, to the route that plays it, so the link played is the one
// the dialog showed, whatever the clipboard or the address box hold by then.
#include "text/LinkClassifier.h"
#include "web/GbkText.h"

namespace lz {

struct PlayRequest {
  Text link;  // GBK, as offered
  LinkKind kind = LinkKind::None;
  // The info hash of a bt:// link or a bare hash.
  Text infoHash;
  // First field of the history row "播 放" writes; the routes that write no
  // row (outside players, portal codes) leave it empty.
  Text title;

  bool IsLink() const { return kind != LinkKind::None; }
};

// The request for one text; kind None when the text is no link.
PlayRequest MakePlayRequest(const Text& text);

// The link "播 放" plays: the clipboard's text when it is a link (it was
// copied to be played), else the address box's link, else nothing.
PlayRequest ChoosePlayRequest(const Text& clipboardText, const Text& addressText);

// What a play dialog offers. "播 放" plays the clipboard's link; the
// rainbow and portal modes play the address box's link. Each falls back to
// the other's when its own text is no link, so both are links or neither.
struct PlayChoices {
  PlayRequest play;
  PlayRequest modes;
  bool IsLink() const { return play.IsLink(); }
};
PlayChoices ChoosePlayChoices(const Text& clipboardText, const Text& addressText);

// The link as the players take it: a bt:// link without a file number and
// a bare hash become the magnet link of their hash; others stay as they are.
Text LinkToPlay(const PlayRequest& request);

// A title as people read it: runs of percent escapes that spell UTF-8
// characters become those characters in GBK; a character GBK lacks (an
// emoji) keeps its escapes, which the history window shows as the
// character; other escapes stay as written.
Text ReadableTitle(std::string_view text);
// The history title of a magnet link: its "dn=" name, else the link's
// "magnet:?xt=urn:btih:" + hash form.
Text MagnetTitle(const Text& link, const Text& infoHash);
// The history title of an ed2k link: the file name of its "|file|" part.
Text Ed2kTitle(const Text& link);

// The last "/"-separated member of `link` (the file name of a web link);
// a text without "/" is its own title.
Text TitleFromPath(const Text& link);

}  // namespace lz
