#include "ui/MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <algorithm>

#include "app/Skin.h"
#include "channels/gui/ConnectChannels.h"
#include "channels/gui/NavigationButtons.h"
#include "history/HistoryFilePath.h"
#include "history/HistoryStore.h"
#include "history/gui/HistoryWindow.h"
#include "playback/LinkLimits.h"
#include "playback/gui/ClipboardMonitor.h"
#include "playback/gui/PlayDispatch.h"
#include "playback/gui/PortalPlayMode.h"
#include "playback/gui/RainbowMode.h"
#include "text/LinkClassifier.h"
#include "torrent/TorrentSession.h"
#include "ui/Clipboard.h"
#include "ui/Desktop.h"
#include "ui/FileDrop.h"
#include "ui/PlayChoiceDialog.h"
#include "ui/ProgramIcon.h"
#include "ui/TrayCommands.h"
#include "update/gui/UpdateCheck.h"
#include "web/Endpoints.h"
#include "web/PageFetcher.h"
#include "web/gui/ShowNotice.h"

namespace lz {

QString MainWindowTitle() { return QStringLiteral("澜舟影视盒-v4.2增强版"); }
QString TrayTipText() { return QStringLiteral("澜舟影视盒V4.2增强版"); }
QString AddressPlaceholderText() {
  return QStringLiteral("在这里添加视频地址，支持http、ftp、ed2k、thunder、magnet开头的链接");
}
QString BtPlaylistPlaceholderText() { return QStringLiteral("BT播放列表……        "); }

namespace {

template <typename T>
T* Make(QWidget* parent, const char* name, int x, int y, int w, int h) {
  auto* c = new T(parent);
  c->setObjectName(QString::fromUtf8(name));
  c->setGeometry(x, y, w, h);
  return c;
}

QPushButton* MakeButton(QWidget* parent, const char* name, int x, int y, int w, int h, const QString& caption) {
  auto* b = Make<QPushButton>(parent, name, x, y, w, h);
  b->setText(caption);
  return b;
}

// A caption wider than its button (four characters in a button of
// 0.061 W at 800 px) is drawn in a smaller font rather than cut off.
void FitCaption(QPushButton* b) {
  QFont font = b->parentWidget() ? b->parentWidget()->font() : b->font();
  int size = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
  const int available = b->width() - 8;  // border and padding of the skin
  while (size > 9 && QFontMetrics(font).horizontalAdvance(b->text()) > available) font.setPixelSize(--size);
  if (b->font() != font) b->setFont(font);
}

}  // namespace

MainWindow::MainWindow(MainWindowServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_torrents(std::make_unique<TorrentSession>()) {
  if (!m_services.pages) {
    m_networkPages = std::make_unique<NetworkPageFetcher>();
    m_services.pages = m_networkPages.get();
  }
  if (!m_services.attachSkin) m_services.attachSkin = [](QWidget& w) { AttachSkin(w); };
  if (!m_services.checkForUpdate) m_services.checkForUpdate = [](MainWindow& w) { CheckForUpdateFromEventLoop(w); };
  m_hooks.endProcess = [](int code) { QCoreApplication::exit(code); };
  m_hooks.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  m_hooks.openHistoryWindow = [this] {
    OpenHistory();
    // A double click replays the row's link through the 播放 button.
    HistoryWindow window(
        history(), m_historyFile,
        [this](const Text& link) {
          // On the clipboard too: "播 放" plays what the clipboard holds.
          SetAddressText(link);
          clipboard().WriteText(link);
          On播放Clicked(*this);
        },
        this);
    window.exec();
  };

  setObjectName(QStringLiteral("MainWindow"));
  setWindowTitle(MainWindowTitle());
  setGeometry(50, 50, 1021, 680);

  BuildForm();
  BuildMenu();

  // Each subsystem connects the handlers of its own controls.
  ConnectTrayCommands(*this);
  ConnectPlayDispatch(*this);
  ConnectClipboardMonitor(*this);
  ConnectNavigationButtons(*this);
  ConnectChannels(*this);
  ConnectRainbowMode(*this);
  ConnectPortalPlayMode(*this, m_services.portalDocument);
  // Notices of the page access are owned by the first visible window.
  InstallNoticeHandler();

  OnCreated();
}

MainWindow::~MainWindow() {
  // The views' widgets are children of this window; drop the wrappers first.
  for (auto& v : m_views) v.reset();
}

void MainWindow::BuildForm() {
  auto view = [this](ViewId id, const char* name, PageViewKind kind, int x, int y, int w, int h, bool visible) {
    auto v = m_services.makeView(QString::fromUtf8(name), kind, this);
    v->Place(x, y, w, h);
    if (visible)
      v->Show();
    else
      v->Hide();
    // The browser tells the window when it comes and goes: 返回首页 and 监控
    // share one place, and which of the two is there follows the browser.
    if (id == ViewId::互联网浏览器A) v->SetVisibilityListener([this] { UpdateSharedButtonPlace(); });
    m_views[size_t(id)] = std::move(v);
  };

  // In the form's order.
  view(ViewId::QQ网络电视, "QQ网络电视", PageViewKind::HtmlView, 8, 8, 248, 144, true);
  m_返回首页 = MakeButton(this, "返回首页", 624, 616, 64, 26, QStringLiteral("返回首页"));

  m_组合框3 = Make<QComboBox>(this, "组合框3", 48, 536, 1008, 20);
  m_组合框3->setEditable(true);
  m_组合框3->setEditText(QStringLiteral("多视频请点击我获取播放列表……     "));
  m_组合框3->hide();

  view(ViewId::互联网浏览器B, "互联网浏览器B", PageViewKind::Browser, 816, -16, 88, 24, false);
  view(ViewId::互联网浏览器A, "互联网浏览器A", PageViewKind::Browser, 8, 8, 222, 222, true);

  m_组合框2 = Make<QComboBox>(this, "组合框2", 928, 608, 88, 26);
  m_组合框2->addItems({QStringLiteral("电视直播"), QStringLiteral("彩虹模式"), QStringLiteral("爱奇艺 "),
                       QStringLiteral("凤凰视频"), QStringLiteral("酷狗音乐"), QStringLiteral("在线电台"),
                       QStringLiteral("留言"), QStringLiteral("随机")});
  m_组合框2->setCurrentIndex(0);

  m_标签1 = Make<QLabel>(this, "标签1", 416, 568, 384, 24);
  m_标签1->setText(QStringLiteral("第一次缓冲时间要20秒，请耐心等待  \"遇302错误时点击播放切换 \""));
  m_标签1->hide();

  view(ViewId::网络电视1, "网络电视1", PageViewKind::HtmlView, 0, 464, 288, 120, false);

  m_组合框1 = Make<QComboBox>(this, "组合框1", 0, 592, 1008, 20);
  m_组合框1->setEditable(true);
  m_组合框1->setEditText(QStringLiteral("BT播放列表……     "));

  m_BT = MakeButton(this, "BT", 912, 616, 62, 26, QStringLiteral("B T"));
  m_播放列表按钮 = MakeButton(this, "播放列表按钮", 840, 616, 62, 26, QStringLiteral("播放列表"));
  m_置顶 = MakeButton(this, "置顶", 696, 616, 62, 26, QStringLiteral("置顶关"));
  m_随机 = MakeButton(this, "随机", 480, 616, 62, 26, QStringLiteral("随机"));
  m_tv = MakeButton(this, "tv", 768, 616, 62, 26, QStringLiteral("电视直播"));
  m_tv->hide();
  m_电影搜索 = MakeButton(this, "电影搜索", 552, 616, 62, 26, QStringLiteral("电影搜索"));
  m_留言1 = MakeButton(this, "留言1", 976, 616, 62, 24, QStringLiteral("留言"));
  m_留言1->hide();

  m_复制2 = Make<QLineEdit>(this, "复制2", 856, 224, 88, 32);
  // Mirrors the clipboard exactly, up to the longest text that can be a link.
  m_复制2->setMaxLength(kMaxLinkLength);
  m_复制2->hide();
  m_复制1 = Make<QLineEdit>(this, "复制1", 856, 160, 88, 32);
  m_复制1->setMaxLength(kMaxLinkLength);
  m_复制1->hide();

  m_时钟2 = new QTimer(this);
  m_时钟2->setObjectName(QStringLiteral("时钟2"));
  m_时钟2->setInterval(100);

  m_监控 = MakeButton(this, "监控", 624, 616, 62, 26, QString());
  m_播放 = MakeButton(this, "播放", 408, 616, 62, 26, QStringLiteral("播放"));
  // A click does not take the focus: Space then goes to the playing page
  // instead of opening the dialog again. Tab still reaches the button.
  m_播放->setFocusPolicy(Qt::TabFocus);

  m_地址 = Make<QLineEdit>(this, "地址", 16, 616, 384, 26);
  // The window's own (sans-serif) family, as every other control.
  QFont font = m_地址->font();
  font.setPixelSize(12);
  m_地址->setFont(font);
  m_地址->setMaxLength(kMaxLinkLength);
  m_地址->setText(AddressPlaceholderText());
  m_地址->setCursorPosition(0);
  m_地址->installEventFilter(this);
  // Only typing or editing by the user marks the box; SetAddressText clears it.
  connect(m_地址, &QLineEdit::textEdited, this, [this] { m_addressEdited = true; });

  // Its portal page is loaded once the window is on screen (FinishStartup).
  view(ViewId::网络电视, "网络电视", PageViewKind::HtmlView, 304, 152, 248, 144, true);

  // The general browser lies above the two HTML views, so the site is what
  // shows at start; the handlers switch visibility, not stacking.
  if (QWidget* a = View(ViewId::互联网浏览器A).Widget()) a->raise();
  // The buffering notice shows above the enlarged portal view, on a
  // background of its own.
  m_标签1->setAutoFillBackground(true);
  m_标签1->raise();
  UpdateSharedButtonPlace();
}

void MainWindow::UpdateSharedButtonPlace() {
  // Before the form is complete there is nothing to switch.
  if (!m_返回首页 || !m_监控 || !m_views[size_t(ViewId::互联网浏览器A)]) return;
  // Away from the home page (another view covers the browser, or the
  // browser shows a video, a channel or any other page) 返回首页 is the way
  // back: it takes the shared place. On the home page the place is 监控's.
  // The monitor keeps running whichever button shows.
  PageView& browser = View(ViewId::互联网浏览器A);
  // Before the first page loads the site's home page is on its way.
  const Text shown = browser.ShownAddress();
  const bool away = !browser.IsVisible() || (!shown.empty() && !IsSiteHomeAddress(shown));
  m_返回首页->setVisible(away);
  m_监控->setVisible(!away);
  (away ? m_返回首页 : m_监控)->raise();
}

bool IsSiteHomeAddress(const Text& address) {
  const QUrl shown(ToQString(address));
  const QUrl home(ToQString(EndpointBase(Endpoint::SiteHost)));
  const QString path = shown.path();
  return shown.isValid() && shown.scheme() == home.scheme() && shown.host() == home.host() &&
         shown.port() == home.port() && (path.isEmpty() || path == QLatin1String("/")) && !shown.hasQuery();
}

void MainWindow::FocusShownPage() {
  // The keys reach a page only in the active window.
  if (isVisible() && !isActiveWindow()) activateWindow();
  for (ViewId id : {ViewId::互联网浏览器A, ViewId::网络电视}) {
    PageView& view = View(id);
    if (view.IsVisible() && view.Widget()) {
      view.Widget()->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
  setFocus(Qt::OtherFocusReason);
}

void MainWindow::BuildMenu() {
  m_菜单 = new QMenu(this);
  m_菜单->setObjectName(QStringLiteral("菜单"));
  m_关于软件 = m_菜单->addAction(QStringLiteral("关于软件"));
  m_关于软件->setObjectName(QStringLiteral("关于软件"));
  m_使用说明 = m_菜单->addAction(QStringLiteral("使用说明"));
  m_使用说明->setObjectName(QStringLiteral("使用说明"));
  m_菜单->addSeparator();
  m_升级链接 = m_菜单->addAction(QStringLiteral("升级链接"));
  m_升级链接->setObjectName(QStringLiteral("升级链接"));
  m_关闭软件 = m_菜单->addAction(QStringLiteral("关闭软件"));
  m_关闭软件->setObjectName(QStringLiteral("关闭软件"));

  m_tray = new QSystemTrayIcon(this);
  m_tray->setObjectName(QStringLiteral("tray"));
  connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger)
      TrayEvent(1);
    else if (reason == QSystemTrayIcon::Context)
      TrayEvent(3);
  });
}

void MainWindow::OnCreated() {
  // 1. Files dropped on the window arrive as drop events, also those
  // dropped on the page views or the address box.
  setAcceptDrops(true);
  new FileDropRouter(this, [this](const QString& file) { DropFile(file); });
  // 2. The site: the first page the window loads. The site, started with
  // the box, has had the building of the window so far to come up.
  if (m_services.waitForSite) m_services.waitForSite();
  View(ViewId::互联网浏览器A).Navigate(EndpointBase(Endpoint::SiteHost));
  UpdateSharedButtonPlace();
  // 3. The clipboard monitor starts on.
  m_监控->setText(QStringLiteral("监控开"));
  // 6. Skin, before the first frame so that it is drawn skinned.
  m_services.attachSkin(*this);
  // Nothing else is seen in the first frame: the portal page under the
  // browser, the icons, the desktop shortcut, the update check and the
  // history file wait until the window is on screen (FinishStartup), so
  // that they do not hold up its first paint. A window kept hidden gets
  // them after two seconds.
  QTimer::singleShot(2000, this, [this] { FinishStartup(); });
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!m_startupFinished && windowHandle()) windowHandle()->installEventFilter(this);
}

void MainWindow::FinishStartup() {
  if (m_startupFinished) return;
  m_startupFinished = true;
  if (windowHandle()) windowHandle()->removeEventFilter(this);
  // The portal page of 网络电视, which lies under the browser at start (a
  // page loading there made the window's first showing about 10 ms slower).
  // A link played before now has already put its own page there.
  if (View(ViewId::网络电视).Address().empty())
    View(ViewId::网络电视).SetAddress(EndpointBase(Endpoint::PortalHost) + "/");
  // 4. The window's icon and the tray icon: drawn from the SVG at six
  // sizes, which the first frame does without.
  setWindowIcon(ProgramIcon());
  m_tray->setIcon(ProgramIcon());
  m_tray->setToolTip(TrayTipText());
  m_tray->show();
  // 5. Desktop shortcut to this program, at every start; the result is not checked.
  desktop().CreateDesktopShortcut(QStringLiteral("澜舟影视盒"), desktop().ProgramFile(), ProgramIconResource());
  // 7. Update check. The real one waits on the network, so it runs from the
  // event loop after the steps below, which do not depend on it.
  m_services.checkForUpdate(*this);
  // 8. History file.
  OpenHistory();
  m_时钟2->start();
}

HistoryStore& MainWindow::history() {
  // A link played before the window shows (from the command line) is
  // recorded in the history file all the same.
  OpenHistory();
  return *m_services.history;
}

void MainWindow::OpenHistory() {
  if (m_historyOpened) return;
  m_historyOpened = true;
  // History file "bflb.vdb" in the program directory (in the per-user data
  // directory when the program directory takes no new files). A file there
  // that is not ours stays untouched; the user hears once, from the event
  // loop, where this run's history goes instead.
  const HistoryOpening opened = OpenHistoryFile(*m_services.history, desktop().ProgramDirectory());
  m_historyFile = opened.path;
  if (!opened.notice.isEmpty()) {
    QTimer::singleShot(0, this, [this, notice = opened.notice] {
      desktop().MessageBox(this, notice, QString(), Desktop::Icon::Warning, Desktop::Buttons::Ok);
    });
  }
}

Text MainWindow::AddressText() const { return FromQString(m_地址->text()); }

void MainWindow::SetAddressText(const Text& text) {
  m_addressEdited = false;
  m_地址->setText(ToQString(text));
  // Show a long link from its beginning, where its kind is.
  m_地址->setCursorPosition(0);
}

void MainWindow::ViewReset() {
  View(ViewId::网络电视).SetAddress(EndpointBase(Endpoint::PortalHost) + "/");
  View(ViewId::QQ网络电视).SetAddress(EndpointBase(Endpoint::RainbowHost) + "/frank.php");
}

void MainWindow::ShowBrowser() {
  View(ViewId::互联网浏览器A).Show();
  View(ViewId::网络电视).Hide();
  View(ViewId::QQ网络电视).Hide();
}

QSize MainWindow::OuterSize() const {
  const QRect frame = frameGeometry();
  return frame.isValid() ? frame.size() : size();
}

void MainWindow::Layout() {
  const QSize outer = OuterSize();
  LayoutFor(outer.width(), outer.height());
}

void MainWindow::LayoutFor(int outerWidth, int outerHeight) {
  const double W = outerWidth;
  const double H = outerHeight;
  // Every computed value is truncated toward zero.
  auto t = [](double v) { return int(v); };
  auto place = [](QWidget* w, int left, int top, int width) { w->setGeometry(left, top, width, w->height()); };

  // Nothing to place once the views are gone (the window is going).
  if (!m_views[size_t(ViewId::互联网浏览器A)]) return;
  PageView& browser = View(ViewId::互联网浏览器A);
  browser.Place(-1, -1, t(W - 12), t(H - 82));
  const double B = browser.Geometry().height();

  place(m_组合框1, 10, t(B + 1), t(W - 26));
  place(m_组合框3, 10, t(B + 1), t(W - 26));
  place(m_地址, 10, t(B + 22), t(W * 0.376));

  const int row = t(B + 22);
  const int button = t(W * 0.061);
  place(m_播放, t(W * 0.4), row, button);
  place(m_随机, t(W * 0.47), row, button);
  place(m_电影搜索, t(W * 0.54), row, button);
  place(m_BT, t(W * 0.611), row, button);
  place(m_监控, t(W * 0.682), row, button);
  place(m_返回首页, t(W * 0.682), row, button);
  place(m_tv, t(W * 0.682), row, button);
  place(m_置顶, t(W * 0.752), row, button);
  place(m_播放列表按钮, t(W * 0.823), row, button);
  place(m_组合框2, t(W * 0.893), t(B + 25), m_组合框2->width());
  place(m_留言1, t(W * 0.963), row, t(W * 0.033));
  // The buffering notice: just above the BT playlist row, under the
  // enlarged portal view (its designed place at the designed size).
  m_标签1->setGeometry(std::min(t(W * 0.4) + 8, std::max(0, t(W) - 12 - m_标签1->width())), t(B - 30),
                       m_标签1->width(), m_标签1->height());
  for (QPushButton* b : {m_播放, m_随机, m_电影搜索, m_BT, m_监控, m_返回首页, m_置顶, m_播放列表按钮}) FitCaption(b);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Closing the main window ends the program; hiding it (tray) does not.
  QWidget::closeEvent(event);
  if (event->isAccepted() && m_hooks.endProcess) m_hooks.endProcess(0);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}

void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Minimised: leave the taskbar and stay reachable through the tray icon.
  // Without a tray there would be no way back, so the window then stays.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && m_hooks.trayAvailable && m_hooks.trayAvailable()) {
    hide();
  }
}

void MainWindow::MakeVisible() {
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  if (isHidden()) show();
}

void MainWindow::TrayEvent(int kind) {
  if (kind == 3) {
    m_菜单->popup(QCursor::pos());
  } else if (kind == 1) {
    if (isHidden()) {
      setWindowState(Qt::WindowNoState);
      show();
      // Centred on the screen the window is on.
      QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
      if (screen) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
      }
      raise();
      activateWindow();
    } else {
      hide();
    }
  }
}

void MainWindow::SetTopMost(bool on) {
  if (IsTopMost() == on) return;
  // Changing window flags re-creates the native window, which hides it.
  const bool wasVisible = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, on);
  if (wasVisible) show();
  // The windows the box has open beside it (the rainbow player) share its
  // layer: kept on top, the main window would hide them.
  for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!child->isWindow() || !child->isVisible() || qobject_cast<QDialog*>(child)) continue;
    child->setWindowFlag(Qt::WindowStaysOnTopHint, on);
    child->show();
  }
}

bool MainWindow::IsTopMost() const { return windowFlags().testFlag(Qt::WindowStaysOnTopHint); }

PlayChoices MainWindow::CurrentPlayChoices() { return ChoosePlayChoices(clipboard().ReadText(), AddressText()); }

void MainWindow::OpenPlayChoiceDialog() {
  if (m_dialog) {
    if (PlayChoices newer = CurrentPlayChoices(); newer.IsLink()) m_dialog->SetChoices(std::move(newer));
    m_dialog->raise();
    m_dialog->activateWindow();
    return;
  }
  PlayChoiceDialog dialog(CurrentPlayChoices(), this);
  dialog.OnCreated(m_services.attachSkin);
  m_dialog = &dialog;
  const auto choice = PlayChoiceDialog::Choice(dialog.exec());
  m_dialog = nullptr;
  const PlayRequest request = dialog.RequestFor(choice);
  // The dialog is gone before anything plays: a route may open windows or
  // message boxes of its own.
  if (!request.IsLink()) return;
  switch (choice) {
    case PlayChoiceDialog::Play:
      PlayLink(*this, request);
      break;
    case PlayChoiceDialog::Rainbow:
      if (m_hooks.rainbowMode) m_hooks.rainbowMode(request);
      break;
    case PlayChoiceDialog::PortalPlay:
      if (m_hooks.portalPlayMode) m_hooks.portalPlayMode(request);
      break;
    case PlayChoiceDialog::Cancel:
      break;
  }
}

void MainWindow::ClosePlayChoiceDialog() {
  if (m_dialog) m_dialog->done(0);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) { AcceptFileDrag(event); }

void MainWindow::dropEvent(QDropEvent* event) {
  TakeFileDrop(event, [this](const QString& file) { DropFile(file); });
}

void MainWindow::DropFile(const QString& path) {
  if (m_hooks.fileDropped) m_hooks.fileDropped(path);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_地址 && event->type() == QEvent::FocusIn) OnAddressFocus();
  // The window's first expose is followed by its first paint; the rest of
  // the start-up runs from the event loop after that.
  if (event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed() &&
      !m_startupFinished) {
    watched->removeEventFilter(this);
    QTimer::singleShot(0, this, [this] { FinishStartup(); });
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindow::OnAddressFocus() {
  // Whatever the box held gives way to the clipboard; a link shows as it
  // plays, without the line break or blanks it was copied with.
  m_地址->setText(QString());
  const Text clip = clipboard().ReadText();
  const ClassifiedLink copied = ClassifyCopiedLink(clip);
  SetAddressText(copied.IsLink() ? copied.link : clip);
}

}  // namespace lz
