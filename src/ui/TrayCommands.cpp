/*
 * Wires the tray menu's actions and MainWindow's 置顶 button to free functions that act only through
 * the window's accessors: message boxes through its desktop, navigation through its page views,
 * and shutdown through its hooks.
 */
#include "ui/TrayCommands.h"

#include <QAction>
#include <QIcon>
#include <QPushButton>
#include <QSystemTrayIcon>

#include "ui/Desktop.h"
#include "ui/MainWindow.h"
#include "web/Endpoints.h"

namespace lz {

QString AboutText() {
  return QStringLiteral(
      "- 澜舟影视盒是一个业余爱好作品，由网上搜集到的公开资源整合而成，仅供学习交流。"
      "如有侵犯您权益的内容，请在留言板留言告知，我们会在24小时内删除。"
      "部分杀毒软件可能会误报本软件，请放心信任使用。"
      "感谢澜舟影视盒网站，以及搜索引擎和影视资源的各位提供者。");
}

QString InstructionsText() {
  return QStringLiteral(
      "- 影视盒内含1万多部影视，上千个直播电视台. 整合了电影搜索。影视采用免费的云点播播放。"
      "支持直接播放原本需要下载的电影链接，例如电驴ed2k、迅雷thunder、磁力BT链接magnet、普通下载http、ftp等等开头的网址"
      ".."
      "\r\n"
      " - 你只需把上述类型的网址复制进来，点击【播放】即可直接在线观看电影而不需再苦逼地等待下载！"
      "\r\n"
      "- 已经下载到本地的BT种子文件,拖动BT种子文件到播放器地址栏里内即可播放！:)");
}

QString UpgradeSharePath() { return QStringLiteral("/share/link?shareid=420042&uk=2013042042"); }

// The window is each connection's context, so the connections end when it is destroyed and the
// captured reference is not used after that.
void ConnectTrayCommands(MainWindow& w) {
  QObject::connect(w.关于软件(), &QAction::triggered, &w, [&w] { On关于软件(w); });
  QObject::connect(w.使用说明(), &QAction::triggered, &w, [&w] { On使用说明(w); });
  QObject::connect(w.升级链接(), &QAction::triggered, &w, [&w] { On升级链接(w); });
  QObject::connect(w.关闭软件(), &QAction::triggered, &w, [&w] { On关闭软件(w); });
  QObject::connect(w.置顶(), &QPushButton::clicked, &w, [&w] { On置顶Clicked(w); });
}

void On关于软件(MainWindow& w) {
  w.desktop().MessageBox(&w, AboutText(), QStringLiteral("信息"), Desktop::Icon::Information, Desktop::Buttons::Ok);
}

void On使用说明(MainWindow& w) {
  w.desktop().MessageBox(&w, InstructionsText(), QString(), Desktop::Icon::None, Desktop::Buttons::Ok);
}

void On升级链接(MainWindow& w) {
  w.ViewReset();
  // The address is ShareDiskHost's base with the share path appended.
  w.View(ViewId::互联网浏览器A).Navigate(EndpointBase(Endpoint::ShareDiskHost) + FromQString(UpgradeSharePath()));
  w.ShowBrowser();
}

void On关闭软件(MainWindow& w) {
  // The tray icon is emptied and hidden before the process is told to end.
  w.trayIcon()->setIcon(QIcon());
  w.trayIcon()->setToolTip(QString());
  w.trayIcon()->hide();
  // Ending the loop lets the program release its state and exit with 0.
  w.hooks().endProcess(0);
}

void On置顶Clicked(MainWindow& w) {
  // The caption holds the toggle's state. 置顶关 turns top-most on and becomes 置顶开, and 置顶开 does the
  // reverse. Any other caption changes nothing.
  if (w.置顶()->text() == QStringLiteral("置顶关")) {
    w.置顶()->setText(QStringLiteral("置顶开"));
    w.SetTopMost(true);
    return;
  }
  if (w.置顶()->text() == QStringLiteral("置顶开")) {
    w.置顶()->setText(QStringLiteral("置顶关"));
    w.SetTopMost(false);
  }
}

}  // namespace lz
