#pragma once
// DocumentAccess over QtWebEngine: the view is found among the application's
// widgets by its handle (the widget's address, see QtPageView), and the document is read and changed
// by scripts run in an isolated world, waited for in a local event loop.
#include <QPointer>
#include <QVariant>
#include <QWebEngineView>

#include "web/DocumentAccess.h"

namespace lz {

class QtDocumentAccess : public DocumentAccess {
 public:
  bool ScanDocument(quintptr nativeHandle, Scan* out) override;
  void SetValue(quint64 token, Kind kind, int index, const QString& value) override;
  void Click(quint64 token, Kind kind, int index) override;

  // The widget with this handle if it is a view, else the first view
  // among its descendants (depth-first); null when there is none.
  static QWebEngineView* FindView(quintptr nativeHandle);
  // Runs a script in the isolated world and waits for its result (invalid
  // on time-out or when the view goes away meanwhile).
  static QVariant RunScriptAndWait(QWebEngineView* view, const QString& script, int timeoutMs = 5000);

 private:
  void RunOnElement(quint64 token, Kind kind, int index, const QString& body, const QString& argument);

  QPointer<QWebEngineView> m_view;  // the view of the last scan
  quint64 m_token = 0;
};

}  // namespace lz
