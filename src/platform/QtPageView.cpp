#include "platform/QtPageView.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEngineLoadingInfo>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <cstdio>

#include "platform/LoadErrorPage.h"
#include "platform/NewWindowPage.h"
#include "platform/ViewFullScreen.h"
#include "web/LinkCheck.h"

namespace lz {
namespace {

bool IsHexDigit(QChar c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// QUrl rewrites some escapes whatever its parsing mode: "%41" becomes "A"
// (every escaped letter, digit, "-", ".", "_" and "~") and a "%" without
// two hex digits becomes "%25". A link that carries such an escape must
// reach the site with its bytes as copied, so it cannot go through QUrl.
bool QUrlWouldRewrite(const QString& address) {
  for (qsizetype i = address.indexOf(u'%'); i >= 0; i = address.indexOf(u'%', i + 1)) {
    if (i + 2 >= address.size() || !IsHexDigit(address[i + 1]) || !IsHexDigit(address[i + 2])) return true;
    const int byte = address.mid(i + 1, 2).toInt(nullptr, 16);
    const QChar c(byte);
    if (byte < 0x80 && (c.isLetterOrNumber() || c == u'-' || c == u'.' || c == u'_' || c == u'~')) return true;
  }
  return false;
}

// A page that hands `address` to the browser's own address parser, which
// keeps escapes as they are. The address is a script string with every
// character that could end it, or the script, written as \uXXXX.
QString ExactNavigationPage(const QString& address) {
  QString literal;
  literal.reserve(address.size() + 2);
  literal += u'"';
  for (QChar c : address) {
    const char16_t u = c.unicode();
    if (u >= 0x20 && u < 0x7F && u != u'"' && u != u'\\' && u != u'<' && u != u'>' && u != u'&' && u != u'\'')
      literal += c;
    else
      literal += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
  }
  literal += u'"';
  return QStringLiteral("<!DOCTYPE html><meta charset=\"utf-8\"><script>location.replace(%1);</script>").arg(literal);
}

// Every page of a view, for ReloadFailedSitePages.
QList<QPointer<QWebEnginePage>>& Pages() {
  static QList<QPointer<QWebEnginePage>> pages;
  return pages;
}

// The site page a view could not load, kept on its page.
constexpr const char* kFailedSitePage = "lzFailedSitePage";

bool IsLoopbackHost(const QString& host) {
  return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost");
}

}  // namespace

void QtPageView::ReloadFailedSitePages(const QString& oldBase, const QString& newBase) {
  const QUrl from(oldBase), to(newBase);
  auto& pages = Pages();
  pages.removeAll(nullptr);
  for (const QPointer<QWebEnginePage>& page : pages) {
    QUrl failed = page->property(kFailedSitePage).toUrl();
    if (failed.isEmpty() || failed.port(80) != from.port(80)) continue;
    page->setProperty(kFailedSitePage, QVariant());
    failed.setPort(to.port(80));
    page->load(failed);
  }
}

QUrl QtPageView::FailedSitePage() const {
  return m_view ? m_view->page()->property(kFailedSitePage).toUrl() : QUrl();
}

QtPageView::QtPageView(const QString& name, PageViewKind kind, QWidget* parent)
    : m_name(name), m_kind(kind), m_view(new QWebEngineView(parent)) {
  m_view->setObjectName(name);
  // Our own page class, so that new-window requests reach the handler.
  m_view->setPage(new NewWindowPage(m_view));
  QWebEngineSettings* settings = m_view->settings();
  // "播 放" is the user's gesture: the cloud-play page starts its video
  // itself, which the engine otherwise only allows after a click in the page.
  settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  // An address that cannot be reached shows our Chinese page, not the
  // engine's English one.
  settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
  // A player's fullscreen button and double-click take the whole screen.
  settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
  m_fullScreen = new ViewFullScreen(m_view, [this] { VisibilityChanged(); });
  // The window follows which page is on screen, also after a link followed
  // in the page itself.
  QObject::connect(m_view, &QWebEngineView::urlChanged, m_view, [this] { VisibilityChanged(); });
  QWebEnginePage* page = m_view->page();
  Pages().removeAll(nullptr);
  Pages().append(page);
  QObject::connect(page, &QWebEnginePage::loadingChanged, page, [page](const QWebEngineLoadingInfo& info) {
    constexpr int kAborted = -3;  // a new navigation replaced this one
    // A page that loaded since (the user went on) is not to be replaced.
    if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus && info.url().scheme() != QLatin1String("data"))
      page->setProperty(kFailedSitePage, QVariant());
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus || info.errorCode() == kAborted ||
        info.url().scheme() == QLatin1String("data"))
      return;
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
      // The server's own error page is shown as it is; an answer with
      // nothing in it (a site's bare 414 for an address too long) gets ours.
      const QUrl url = info.url();
      const int status = info.errorCode();
      page->toPlainText([page = QPointer<QWebEnginePage>(page), url, status](const QString& text) {
        if (page && text.trimmed().isEmpty() && page->url() == url) page->setHtml(EmptyErrorAnswerPageHtml(url, status));
      });
      return;
    }
    // A page of the box's own site that could not be reached is loaded
    // again once the site is back (it is restarted when it ends).
    if (info.url().scheme() == QLatin1String("http") && IsLoopbackHost(info.url().host()))
      page->setProperty(kFailedSitePage, info.url());
    page->setHtml(LoadErrorPageHtml(info.url(), info.errorString()));
  });
}

QtPageView::~QtPageView() { Destroy(); }

PageViewFactory QtPageView::Factory() {
  return [](const QString& name, PageViewKind kind, QWidget* parent) -> std::unique_ptr<PageView> {
    return std::make_unique<QtPageView>(name, kind, parent);
  };
}

void QtPageView::Navigate(const Text& address) {
  m_address = address;
  if (!m_view) return;
  m_view->page()->setProperty(kFailedSitePage, QVariant());
  // Tolerant parsing keeps the link as given: a cloud-play address carries
  // the raw link after "?u=", with its own ":" "?" and "&". Escapes QUrl
  // would rewrite go the browser's own way instead.
  const QString text = ToQString(address);
  // Only web addresses: a script or data address would run in the page
  // shown now, a file address would show the user's files.
  if (!IsOpenableWebAddress(text)) {
    std::fprintf(stderr, "lanzhoubox: refused to open an address that is no web address\n");
    m_view->setHtml(RefusedAddressPageHtml(text));
    return;
  }
  if (QUrlWouldRewrite(text))
    m_view->setHtml(ExactNavigationPage(text), QUrl(QStringLiteral("about:blank")));
  else
    m_view->setUrl(QUrl(text, QUrl::TolerantMode));
}

void QtPageView::SetAddress(const Text& address) { Navigate(address); }

void QtPageView::AfterLoad(std::function<void(bool ok)> then) {
  if (!m_view) return;
  // The view's url() names the navigation in progress as soon as it is
  // asked for; the end of that load, and no other, is the one waited for.
  const QUrl wanted = m_view->url();
  auto connection = std::make_shared<QMetaObject::Connection>();
  // An earlier load of the same address may still be under way and end
  // (aborted) after this call: only an end after a start seen here counts.
  QWebEngineView* view = m_view;
  auto started = std::make_shared<bool>(false);
  *connection = QObject::connect(
      view->page(), &QWebEnginePage::loadingChanged, view,
      [connection, wanted, view, started, then = std::move(then)](const QWebEngineLoadingInfo& info) mutable {
        if (info.url() != wanted) return;
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
          *started = true;
          return;
        }
        const bool ended = info.status() == QWebEngineLoadingInfo::LoadSucceededStatus ||
                           info.status() == QWebEngineLoadingInfo::LoadFailedStatus;
        if (!ended || !*started) return;
        QObject::disconnect(*connection);
        // From the event loop, not inside the engine's notification: what
        // runs next may wait for scripts in this very page.
        const bool ok = info.status() == QWebEngineLoadingInfo::LoadSucceededStatus;
        QTimer::singleShot(0, view, [run = std::move(then), ok] { run(ok); });
      });
}

void QtPageView::Show() {
  if (m_view) m_view->show();
  VisibilityChanged();
}

void QtPageView::Hide() {
  if (m_fullScreen) m_fullScreen->Leave();
  if (m_view) m_view->hide();
  VisibilityChanged();
}

bool QtPageView::IsVisible() const { return m_view && !m_view->isHidden(); }

void QtPageView::Place(int left, int top, int width, int height) {
  const QRect place(left, top, width < 0 ? 0 : width, height < 0 ? 0 : height);
  // While fullscreen the place is kept for afterwards.
  if (IsFullScreen())
    m_fullScreen->SetNormalGeometry(place);
  else if (m_view)
    m_view->setGeometry(place);
}

// While fullscreen: the place the window gave the view, which the window's
// layout goes on reading.
QRect QtPageView::Geometry() const {
  if (IsFullScreen()) return m_fullScreen->NormalGeometry();
  return m_view ? m_view->geometry() : QRect();
}

bool QtPageView::IsFullScreen() const { return m_fullScreen && m_fullScreen->Active(); }

Text QtPageView::ShownAddress() const {
  return m_view ? FromQString(m_view->url().toString(QUrl::FullyEncoded)) : m_address;
}

// The view's address identifies it to the document access. Asking for a
// real native window (winId) would turn the view and all its siblings into
// native windows, which then draw blank or black over the rest.
quintptr QtPageView::NativeHandle() const { return quintptr(m_view.data()); }

QWidget* QtPageView::Widget() { return m_view; }

void QtPageView::Destroy() {
  if (m_destroyed) return;
  m_destroyed = true;
  // The window that listens may be going too: nothing is told.
  SetVisibilityListener(nullptr);
  if (m_fullScreen) m_fullScreen->Leave(false);
  delete m_view.data();
}

void QtPageView::SetNewWindowHandler(NewWindowHandler handler) {
  auto* page = m_view ? qobject_cast<NewWindowPage*>(m_view->page()) : nullptr;
  if (!page) return;
  if (!handler) {
    page->SetHandler(nullptr);
    return;
  }
  page->SetHandler([handler = std::move(handler)]() -> QWebEnginePage* {
    auto* target = dynamic_cast<QtPageView*>(handler());
    return target && target->WebView() ? target->WebView()->page() : nullptr;
  });
}

std::unique_ptr<PageView> QtPageView::CloneFromTemplate() {
  if (!m_view) return nullptr;
  auto clone = std::make_unique<QtPageView>(m_name, m_kind, m_view->parentWidget());
  clone->Place(m_view->x(), m_view->y(), m_view->width(), m_view->height());
  clone->Hide();
  return clone;
}

}  // namespace lz
