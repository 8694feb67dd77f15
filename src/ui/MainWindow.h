#pragma once
// The main window: three overlapping page views, the address box, the row of
// buttons and combo boxes under the browser, the hidden helpers of the
// clipboard monitor, the tray icon and its menu.
//
// Every control's objectName is its design name, and its accessor carries the
// same name, so handlers read like the design: w.地址()->text(), w.View(ViewId::互联网浏览器A).
// The window reaches the outside only through the services passed in.
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

#include "playback/PlayRequest.h"
#include "ui/PageView.h"
#ifndef Q_MOC_RUN
// moc cannot parse enumerators with non-ASCII names; it needs none of them.
#include "ui/ViewId.h"
#endif
#include "web/GbkText.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPushButton;
class QSystemTrayIcon;
class QTimer;

namespace lz {

class Clipboard;
class Desktop;
class HistoryStore;
class HtmlPage;
class PageFetcher;
class PlayChoiceDialog;
struct TorrentSession;

struct MainWindowServices {
  Clipboard* clipboard = nullptr;
  Desktop* desktop = nullptr;
  HistoryStore* history = nullptr;
  // Reads the pages of the box's services (bulletin, list and random pages);
  // left null, the window reads them over the network.
  PageFetcher* pages = nullptr;
  PageViewFactory makeView;
  // The document access through which 音符云播 fills the portal page's
  // form; null: the portal page opens and nothing is filled in.
  std::shared_ptr<HtmlPage> portalDocument;
  // Creation steps run by other subsystems; left empty they default to
  // AttachSkin and CheckForUpdate. Tests replace them.
  std::function<void(QWidget&)> attachSkin;
  std::function<void(class MainWindow&)> checkForUpdate;
  // Called once, just before the window loads its first page: a site the
  // box has just started may still be coming up. Empty: nothing to wait for.
  std::function<void()> waitForSite;
};

// Behaviour that other subsystems plug in. Unset hooks do nothing (the
// dialog's two extra modes then play nothing).
struct MainWindowHooks {
  // "彩虹模式" and "音符云播" of PlayChoiceDialog, once it has closed, with
  // the link it offered.
  std::function<void(const PlayRequest&)> rainbowMode;
  std::function<void(const PlayRequest&)> portalPlayMode;
  std::function<void()> openHistoryWindow;  // modal, returns when closed; default HistoryWindow
  std::function<void(const QString& path)> fileDropped;
  // Hands a torrent file's contents to the cloud-play service at
  // `serviceBase` before its page opens, so that the file's trackers, web
  // seeds and metadata are used; calls `done` afterwards, whatever the
  // outcome. Unset: the page opens at once with the link alone.
  std::function<void(const Text& serviceBase, std::shared_ptr<const std::string> torrent, std::function<void()> done)>
      sendTorrentFile;
  // How the process ends (关闭软件) and whether a tray exists to come back
  // from; tests replace both.
  std::function<void(int exitCode)> endProcess;
  std::function<bool()> trayAvailable;
};

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  explicit MainWindow(MainWindowServices services, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Services.
  Clipboard& clipboard() { return *m_services.clipboard; }
  Desktop& desktop() { return *m_services.desktop; }
  PageFetcher& pages() { return *m_services.pages; }
  // The history store, its file opened on first use at the latest.
  HistoryStore& history();
  MainWindowHooks& hooks() { return m_hooks; }
  // Makes page views for windows of their own (the rainbow player).
  const PageViewFactory& ViewFactory() const { return m_services.makeView; }
  // The history file opened at start-up.
  QString HistoryFile() const { return m_historyFile; }
  // The torrent files read this session (BT button, drops, the command line).
  TorrentSession& torrents() { return *m_torrents; }
  // The rainbow player page's address before a link's Base64 form, as the
  // site's bulletin gives it at start; empty until the bulletin was read.
  const Text& RainbowBaseAddress() const { return m_rainbowBase; }
  void SetRainbowBaseAddress(Text address) { m_rainbowBase = std::move(address); }
  // Runs the start-up steps that wait for the window's first frame (the
  // portal page of 网络电视, window and tray icons, desktop shortcut, update
  // check, history file) now, unless they have run.
  void FinishStartup();

  // Page views.
  PageView& View(ViewId id) { return *m_views[size_t(id)]; }

  // Controls, by design name.
  QPushButton* 返回首页() const { return m_返回首页; }
  QComboBox* 组合框3() const { return m_组合框3; }
  QComboBox* 组合框2() const { return m_组合框2; }
  QLabel* 标签1() const { return m_标签1; }
  QComboBox* 组合框1() const { return m_组合框1; }
  QPushButton* BT() const { return m_BT; }
  QPushButton* 播放列表按钮() const { return m_播放列表按钮; }
  QPushButton* 置顶() const { return m_置顶; }
  QPushButton* 随机() const { return m_随机; }
  QPushButton* tv() const { return m_tv; }
  QPushButton* 电影搜索() const { return m_电影搜索; }
  QPushButton* 留言1() const { return m_留言1; }
  QLineEdit* 复制2() const { return m_复制2; }
  QLineEdit* 复制1() const { return m_复制1; }
  QTimer* 时钟2() const { return m_时钟2; }
  QPushButton* 监控() const { return m_监控; }
  QPushButton* 播放() const { return m_播放; }
  QLineEdit* 地址() const { return m_地址; }
  QMenu* 菜单() const { return m_菜单; }
  QAction* 关于软件() const { return m_关于软件; }
  QAction* 使用说明() const { return m_使用说明; }
  QAction* 升级链接() const { return m_升级链接; }
  QAction* 关闭软件() const { return m_关闭软件; }
  QSystemTrayIcon* trayIcon() const { return m_tray; }

  // The address box as GBK text.
  Text AddressText() const;
  void SetAddressText(const Text& text);
  // True when the user typed or edited 地址 since the box last set it
  // (from the clipboard or a link the box offers).
  bool AddressEditedByUser() const { return m_addressEdited; }

  // View reset: 网络电视 to PortalHost "/", QQ网络电视 to RainbowHost "/frank.php".
  void ViewReset();
  // Show the browser: show 互联网浏览器A, hide 网络电视, hide QQ网络电视.
  void ShowBrowser();
  // Gives the keyboard focus to the page on screen (the browser or 网络电视),
  // so that a playing video's keys reach it; the window when neither shows.
  void FocusShownPage();
  // The layout rule for the current outer size.
  void Layout();
  void LayoutFor(int outerWidth, int outerHeight);
  // Outer (frame) size; the client size when no frame is known.
  QSize OuterSize() const;

  // Tray icon event: 1 = left click, 3 = right click; others do nothing.
  void TrayEvent(int kind);
  // MainWindow's always-on-top flag.
  void SetTopMost(bool on);
  bool IsTopMost() const;
  // Makes the window visible (restored from minimised when it was).
  void MakeVisible();

  // Opens PlayChoiceDialog modally, offering the clipboard's link to "播 放"
  // and the address box's to the rainbow and portal modes (each falling
  // back to the other), and once it has closed plays the chosen mode's link. While it is already open, a further request brings that
  // dialog to the front, offering the newest link, and returns at once:
  // one dialog on screen, never a stack.
  void OpenPlayChoiceDialog();
  // What the dialog would offer now.
  PlayChoices CurrentPlayChoices();
  // The open dialog, null when none is open.
  PlayChoiceDialog* ActivePlayChoiceDialog() const { return m_dialog; }
  void ClosePlayChoiceDialog();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildForm();
  void BuildMenu();
  void OnCreated();
  void OpenHistory();
  void OnAddressFocus();
  void DropFile(const QString& path);
  // 返回首页 or 监控 in the place the two share, after the browser.
  void UpdateSharedButtonPlace();

  MainWindowServices m_services;
  std::unique_ptr<PageFetcher> m_networkPages;  // when no fetcher was passed in
  MainWindowHooks m_hooks;
  std::unique_ptr<TorrentSession> m_torrents;
  Text m_rainbowBase;
  std::array<std::unique_ptr<PageView>, 5> m_views;

  QPushButton* m_返回首页 = nullptr;
  QComboBox* m_组合框3 = nullptr;
  QComboBox* m_组合框2 = nullptr;
  QLabel* m_标签1 = nullptr;
  QComboBox* m_组合框1 = nullptr;
  QPushButton* m_BT = nullptr;
  QPushButton* m_播放列表按钮 = nullptr;
  QPushButton* m_置顶 = nullptr;
  QPushButton* m_随机 = nullptr;
  QPushButton* m_tv = nullptr;
  QPushButton* m_电影搜索 = nullptr;
  QPushButton* m_留言1 = nullptr;
  QLineEdit* m_复制2 = nullptr;
  QLineEdit* m_复制1 = nullptr;
  QTimer* m_时钟2 = nullptr;
  QPushButton* m_监控 = nullptr;
  QPushButton* m_播放 = nullptr;
  QLineEdit* m_地址 = nullptr;
  QMenu* m_菜单 = nullptr;
  QAction* m_关于软件 = nullptr;
  QAction* m_使用说明 = nullptr;
  QAction* m_升级链接 = nullptr;
  QAction* m_关闭软件 = nullptr;
  QSystemTrayIcon* m_tray = nullptr;
  PlayChoiceDialog* m_dialog = nullptr;
  QString m_historyFile;
  bool m_historyOpened = false;
  bool m_startupFinished = false;
  bool m_addressEdited = false;
};

// The window's texts.
QString MainWindowTitle();            // "澜舟影视盒-v4.2增强版"
QString TrayTipText();                // "澜舟影视盒V4.2增强版"
QString AddressPlaceholderText();     // the initial text of 地址
QString BtPlaylistPlaceholderText();  // what every play resets 组合框1 to
// The site's home page (SiteHost, with or without "/"), which 监控 shows on.
bool IsSiteHomeAddress(const Text& address);

}  // namespace lz
