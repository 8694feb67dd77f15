/*
 * Finds the web view behind a native window handle, scans its document in the application's
 * isolated world, and keeps the found text boxes and buttons as two ElementSets. Each Attach takes
 * a new generation number. The scan script stores live element references in
 * window.__lzElementSets under that number alone, replacing any earlier one, and returns only id
 * and name pairs. ElementSet later reaches an element by generation, kind and index through
 * RunScriptAndWait, which runs a local event loop until the script answers, times out or the view
 * is destroyed.
 */
#include "platform/HtmlPage.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <memory>

namespace lz {

namespace {

// Shared by all HtmlPage objects and raised before each scan, so the first generation is 1.
qint64 g_generation = 0;

// Runs in the isolated world, so the page's own scripts can neither see
// nor replace the element lists kept there. Frames that belong to another
// origin throw on access and are left out.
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

// Depth-first: the widget itself first, then each child widget's subtree in child order.
QWebEngineView* FirstViewIn(QWidget* w) {
  if (auto* view = qobject_cast<QWebEngineView*>(w)) return view;
  for (QObject* child : w->children()) {
    auto* cw = qobject_cast<QWidget*>(child);
    if (cw == nullptr) continue;
    if (QWebEngineView* view = FirstViewIn(cw)) return view;
  }
  return nullptr;
}

// Expects the [id, name] pairs the scan returns; entries of any other shape are skipped, and a
// non-list gives an empty result.
std::vector<ElementSet::Element> ReadElements(const QVariant& list) {
  std::vector<ElementSet::Element> out;
  for (const QVariant& item : list.toList()) {
    const QVariantList pair = item.toList();
    if (pair.size() != 2) continue;
    out.push_back({pair[0].toString(), pair[1].toString()});
  }
  return out;
}

}  // namespace

// internalWinId is 0 for widgets without a native window, so a zero handle would match those and
// is refused first.
QWebEngineView* HtmlPage::FindView(quintptr nativeHandle) {
  if (nativeHandle == 0) return nullptr;
  for (QWidget* w : QApplication::allWidgets()) {
    if (w->internalWinId() == nativeHandle) return FirstViewIn(w);
  }
  return nullptr;
}

QVariant HtmlPage::RunScriptAndWait(QWebEngineView* view, const QString& script, int timeoutMs) {
  if (view == nullptr || view->page() == nullptr) return {};
  // The callback may come after a time-out; it then finds the loop gone.
  struct State {
    QPointer<QEventLoop> loop;
    QVariant result;
    bool done = false;
  };
  // Shared so the callback's copy keeps State alive if it runs after this function has returned.
  auto state = std::make_shared<State>();
  QEventLoop loop;
  state->loop = &loop;
  view->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [state](const QVariant& result) {
    state->result = result;
    state->done = true;
    if (state->loop) state->loop->quit();
  });
  // If the callback already ran, the loop is skipped, since a quit issued before exec would not
  // end it.
  if (!state->done) {
    // Both connections use the loop as context, so they vanish with it; other events are processed
    // while waiting.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    QObject::connect(view, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
  }
  // Cleared before the loop is destroyed, so a late callback finds no loop to quit.
  state->loop = nullptr;
  return state->done ? state->result : QVariant();
}

bool HtmlPage::Attach(quintptr nativeHandle) {
  QWebEngineView* view = FindView(nativeHandle);
  if (view == nullptr) return false;
  // The number is taken even when the scan then fails, so generations may skip values.
  const qint64 generation = ++g_generation;
  const QVariant found = RunScriptAndWait(view, QString::fromLatin1(kScanScript).arg(generation));
  const QVariantMap sets = found.toMap();
  // A script error, time-out or vanished view gives no map with both keys, and the old sets stay
  // in place.
  if (!sets.contains(QStringLiteral("t")) || !sets.contains(QStringLiteral("b"))) return false;
  m_view = view;
  // Both sets are replaced together and carry the same generation, matching the single entry the
  // scan left in the page.
  m_textBoxes = ElementSet(view, generation, 't', ReadElements(sets.value(QStringLiteral("t"))));
  m_buttons = ElementSet(view, generation, 'b', ReadElements(sets.value(QStringLiteral("b"))));
  return true;
}

}  // namespace lz
