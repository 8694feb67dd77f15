#include "playback/PlayRequest.h"

#include "playback/LinkCodecs.h"

namespace lz {

Text TitleFromPath(const Text& link) {
  const std::vector<Text> members = Split(link, "/");
  return members.empty() ? Text() : members.back();
}

PlayRequest MakePlayRequest(const Text& text) {
  const ClassifiedLink c = ClassifyLink(text);
  PlayRequest r;
  r.link = text;
  r.kind = c.kind;
  r.infoHash = c.parts.infoHash;
  switch (c.kind) {
    case LinkKind::Web:
    case LinkKind::Ftp:
    case LinkKind::Thunder:
      r.title = TitleFromPath(text);
      break;
    case LinkKind::Ed2k:
      r.title = DecodeEd2kTitle(text);
      break;
    case LinkKind::Magnet:
      // A bare magnet link (prefix and a 40-digit hash) is its own title.
      r.title = text.size() == 60 ? text : TitleFromPath(text);
      break;
    case LinkKind::Bt:
    case LinkKind::Xlpan:
    case LinkKind::InfoHash:
      r.title = text;
      break;
    case LinkKind::None:
    case LinkKind::Qvod:
    case LinkKind::Bdhd:
    case LinkKind::PortalCode:
      break;
  }
  return r;
}

Text LinkToPlay(const PlayRequest& request) {
  const bool wholeTorrent = request.kind == LinkKind::InfoHash ||
                            (request.kind == LinkKind::Bt && request.link.find('/', 5) == Text::npos);
  return wholeTorrent ? "magnet:?xt=urn:btih:" + request.infoHash : request.link;
}

PlayRequest ChoosePlayRequest(const Text& clipboardText, const Text& addressText) {
  PlayRequest fromClipboard = MakePlayRequest(clipboardText);
  if (fromClipboard.IsLink()) return fromClipboard;
  PlayRequest fromAddress = MakePlayRequest(addressText);
  if (fromAddress.IsLink()) return fromAddress;
  return PlayRequest{};
}

PlayChoices ChoosePlayChoices(const Text& clipboardText, const Text& addressText) {
  return PlayChoices{ChoosePlayRequest(clipboardText, addressText), ChoosePlayRequest(addressText, clipboardText)};
}

}  // namespace lz
