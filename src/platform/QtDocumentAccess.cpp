/*
 * Finds a web view by a widget's address and runs scripts in its page's isolated world. A scan
 * collects the text boxes and buttons of the document and of every frame whose document it can
 * read, and keeps the element lists in the page under a generation number. It returns only each
 * element's id and name. SetValue and Click then find an element again by that number, list and
 * index. ScanDocument must come first: it records the view and token that RunOnElement checks, and
 * each new scan replaces them, so calls with an older token do nothing. Every script is awaited in
 * a nested event loop.
 */
#include "platform/QtDocumentAccess.h"

#include <QApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <memory>

namespace lz {

namespace {

// %1 becomes the scan's token. Text, password and file inputs go to "t"; button, submit and reset
// inputs and every button element go to "b". Each element's index in `found` equals its index in
// `sets`. Frames whose document cannot be read are skipped. The whole store is replaced, so only
// this generation stays in the page.
const char kScanScript[] = R"JS(
(function (generation) {
  var sets = { t: [], b: [] };
  var found = { t: [], b: [] };
  function keep(kind, e) {
    sets[kind].push(e);
    found[kind].push([String(e.id || ''), String(e.name || '')]);
  }
  function scan(doc) {
    if (!doc || !doc.body) return;
    var inputs = doc.body.getElementsByTagName('input');
    for (var i = 0; i < inputs.length; ++i) {
      var type = inputs[i].type;
      if (type === 'text' || type === 'password' || type === 'file') keep('t', inputs[i]);
      else if (type === 'button' || type === 'submit' || type === 'reset') keep('b', inputs[i]);
    }
    var buttons = doc.body.getElementsByTagName('button');
    for (var j = 0; j < buttons.length; ++j) keep('b', buttons[j]);
  }
  scan(document);
  for (var f = 0; f < window.frames.length; ++f) {
    var doc = null;
    try { doc = window.frames[f].document; } catch (err) { doc = null; }
    scan(doc);
  }
  window.__lzElementSets = {};
  window.__lzElementSets[generation] = sets;
  return found;
})(%1)
)JS";

// Depth-first over the QObject tree; children that are not widgets are passed over.
QWebEngineView* FirstViewIn(QWidget* w) {
  if (auto* view = qobject_cast<QWebEngineView*>(w)) return view;
  for (QObject* child : w->children()) {
    auto* cw = qobject_cast<QWidget*>(child);
    if (cw == nullptr) continue;
    if (QWebEngineView* view = FirstViewIn(cw)) return view;
  }
  return nullptr;
}

std::vector<DocumentAccess::Element> ReadElements(const QVariant& list) {
  std::vector<DocumentAccess::Element> out;
  for (const QVariant& item : list.toList()) {
    const QVariantList pair = item.toList();
    if (pair.size() != 2) continue;
    out.push_back({pair[0].toString(), pair[1].toString()});
  }
  return out;
}

// The text as a JSON string literal, which is also a JavaScript literal:
// the page receives it as data, whatever quotes or markup it holds.
QString JsonString(const QString& text) {
  // A one-element compact array turns a"b into ["a\"b"]; dropping the first and last character
  // leaves "a\"b".
  QString json = QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
  json = json.mid(1, json.size() - 2);  // strip the array brackets
  // JSON allows U+2028 and U+2029 unescaped, but older JavaScript ends a string literal at them.
  json.replace(QChar(0x2028), QStringLiteral("\\u2028"));
  json.replace(QChar(0x2029), QStringLiteral("\\u2029"));
  return json;
}

// Shared by every instance. The first scan gets 1, so an m_token of 0 matches no scan.
quint64 g_lastToken = 0;

}  // namespace

QWebEngineView* QtDocumentAccess::FindView(quintptr nativeHandle) {
  if (nativeHandle == 0) return nullptr;
  // The handle is the widget's address; it is only compared, never
  // followed, so a stale handle finds nothing.
  for (QWidget* w : QApplication::allWidgets()) {
    if (quintptr(w) == nativeHandle) return FirstViewIn(w);
  }
  return nullptr;
}

QVariant QtDocumentAccess::RunScriptAndWait(QWebEngineView* view, const QString& script, int timeoutMs) {
  if (view == nullptr || view->page() == nullptr) return {};
  // The callback may come after a time-out; it then finds the loop gone.
  struct State {
    QPointer<QEventLoop> loop;
    QVariant result;
    bool done = false;
  };
  // Shared with the callback so that the result has somewhere to go after this frame has returned.
  auto state = std::make_shared<State>();
  QEventLoop loop;
  state->loop = &loop;
  view->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [state](const QVariant& result) {
    state->result = result;
    state->done = true;
    if (state->loop) state->loop->quit();
  });
  // The callback may already have run; the loop is then not entered.
  if (!state->done) {
    // Parented to the loop, so the timer is dropped when the loop goes out of scope.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    QObject::connect(view, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
  }
  state->loop = nullptr;
  return state->done ? state->result : QVariant();
}

bool QtDocumentAccess::ScanDocument(quintptr nativeHandle, Scan* out) {
  QWebEngineView* view = FindView(nativeHandle);
  if (view == nullptr) return false;
  const quint64 token = ++g_lastToken;
  const QVariantMap sets = RunScriptAndWait(view, QString::fromLatin1(kScanScript).arg(token)).toMap();
  // A time-out, a vanished view or a result without both lists fails, and the previous view and
  // token stay in force.
  if (!sets.contains(QStringLiteral("t")) || !sets.contains(QStringLiteral("b"))) return false;
  m_view = view;
  m_token = token;
  out->token = token;
  out->textBoxes = ReadElements(sets.value(QStringLiteral("t")));
  out->buttons = ReadElements(sets.value(QStringLiteral("b")));
  return true;
}

void QtDocumentAccess::SetValue(quint64 token, Kind kind, int index, const QString& value) {
  RunOnElement(token, kind, index, QStringLiteral("e.value = v;"), JsonString(value));
}

void QtDocumentAccess::Click(quint64 token, Kind kind, int index) {
  RunOnElement(token, kind, index, QStringLiteral("e.click();"), QStringLiteral("null"));
}

void QtDocumentAccess::RunOnElement(quint64 token, Kind kind, int index, const QString& body, const QString& argument) {
  // Only the lists of the last scan are kept in the page.
  if (token != m_token || m_view.isNull() || index < 0) return;
  // For SetValue(7, TextBox, 2, "x"), the script reads window.__lzElementSets[7].t[2] and sets its
  // value to "x". The body and argument are filled in by one arg call, so a "%" inside the value
  // is not substituted again.
  const QString script = QStringLiteral(
                             "(function (v) {"
                             "  var s = window.__lzElementSets && window.__lzElementSets[%1];"
                             "  var e = s && s.%2[%3];"
                             "  if (!e) return false;"
                             "  %4"
                             "  return true;"
                             "})(%5)")
                             .arg(token)
                             .arg(kind == Kind::TextBox ? QLatin1Char('t') : QLatin1Char('b'))
                             .arg(index)
                             .arg(body, argument);
  // The script's true/false result is not used; the call still waits up to the default time-out.
  RunScriptAndWait(m_view, script);
}

}  // namespace lz
