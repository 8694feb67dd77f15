#pragma once
// How HtmlPage reaches the document shown in an embedded HTML view. The
// real one drives the browser engine (src/platform/QtDocumentAccess);
// tests may script one.
#include <QString>
#include <QtGlobal>
#include <vector>

namespace lz {

class DocumentAccess {
 public:
  struct Element {
    QString id;
    QString name;
  };
  enum class Kind { TextBox, Button };
  struct Scan {
    // Identifies this scan's element lists in later calls.
    quint64 token = 0;
    std::vector<Element> textBoxes;
    std::vector<Element> buttons;
  };

  virtual ~DocumentAccess() = default;

  // Finds the view from its handle (PageView::NativeHandle) and lists its text boxes
  // and buttons in document order (main document, then each same-origin
  // frame). False when there is no view or its document cannot be read.
  virtual bool ScanDocument(quintptr nativeHandle, Scan* out) = 0;
  // Act on element `index` (0-based) of a scan's list; nothing happens when
  // the scan's document is gone.
  virtual void SetValue(quint64 token, Kind kind, int index, const QString& value) = 0;
  virtual void Click(quint64 token, Kind kind, int index) = 0;
};

}  // namespace lz
