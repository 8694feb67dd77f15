#pragma once
// The toolkit's own texts (file dialog, message-box buttons, the page
// views' context menu) in Chinese, like the rest of the box, whatever the
// user's locale.
class QCoreApplication;

namespace lz {

// Installs the Chinese catalogues of the toolkit found in its translations
// folder; true when the base one was found. Without them those texts stay
// in English.
bool InstallQtChineseTranslations(QCoreApplication& app);

}  // namespace lz
