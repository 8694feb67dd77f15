#pragma once
// Modal notice boxes in the style codes of the design: the low four bits
// choose the buttons (0 OK, 1 OK/Cancel, 2 Abort/Retry/Ignore,
// 3 Yes/No/Cancel, 4 Yes/No, 5 Retry/Cancel), 0x10/0x20/0x30/0x40 the icon
// (error, question, warning, information).
#include <optional>

#include "web/GbkText.h"

class QWidget;

namespace lz {

// Shows the box and returns the button pressed as its design code minus 1
// (OK 0, Cancel 1, Abort 2, Retry 3, Ignore 4, Yes 5, No 6). The title
// defaults to "友情提醒", the owner to FindProcessWindow().
int ShowNotice(const Text& text, int style = 0x40, const std::optional<Text>& title = std::nullopt,
               QWidget* owner = nullptr);

// Routes the notices of the GUI-free core (the page access) to ShowNotice,
// owned by FindProcessWindow() at the time of the notice.
void InstallNoticeHandler();

}  // namespace lz
