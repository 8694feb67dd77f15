#pragma once
// Access to the document shown in an embedded HTML view: the text boxes and
// buttons of the page (main document, then each same-origin frame, one
// level deep) as two element sets.
#include <QPointer>
#include <QVariant>
#include <QWebEngineView>

#include "platform/ElementSet.h"

namespace lz {

class HtmlPage {
 public:
  // Finds the view from its native window handle (the view itself, or the
  // first view among the window's descendants, depth-first) and rebuilds
  // both sets from its document. False, with the sets unchanged, when no
  // view is found or its document cannot be read.
  bool Attach(quintptr nativeHandle);

  ElementSet& TextBoxSet() { return m_textBoxes; }
  ElementSet& ButtonSet() { return m_buttons; }

  static QWebEngineView* FindView(quintptr nativeHandle);
  // Runs a script in the page's isolated world and waits for its result
  // (invalid on time-out or when the view goes away meanwhile).
  static QVariant RunScriptAndWait(QWebEngineView* view, const QString& script, int timeoutMs = 5000);

 private:
  QPointer<QWebEngineView> m_view;
  ElementSet m_textBoxes;
  ElementSet m_buttons;
};

}  // namespace lz
