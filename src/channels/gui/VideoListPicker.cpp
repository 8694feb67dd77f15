#include "channels/gui/VideoListPicker.h"

#include <QComboBox>
#include <QStringList>

#include "ui/MainWindow.h"
#include "web/Endpoints.h"
#include "web/HtmlEntities.h"
#include "web/PageFetcher.h"
#include "web/gui/CheckedAddress.h"

namespace lz {

Text VideoListRowPattern() {
  return "<td height=\"30\" width=\"30\" align=\"center\">(.*?)</td>\r\n"
         "<td width=\"\" align=\"left\"><a href=\"frank.php(.*?)\" title=\"(.*?)\">(.*?)</a></td>\r\n"
         "<td width=\"80\" align=\"center\"><a href=\"frank.php(.*?)\" ";
}

QString VideoListWaitText() { return QStringLiteral("正在读取视频列表（最多等 %1 秒）……").arg(kVideoListWaitSeconds); }
QString VideoListEmptyText() { return QStringLiteral("没有读到视频列表：页面没有回应，或这一页不是视频列表"); }

void FillVideoListItems(PageFetcher& pages, const Text& address, RegexHelper& matcher, QComboBox* list) {
  // The list says what the box is waiting for while the page is read.
  list->setEditText(VideoListWaitText());
  // The page is handed over, not copied: a list page can run to megabytes.
  matcher.Create(VideoListRowPattern(), pages.FetchWithin(address, kVideoListWaitSeconds));
  list->clear();
  if (matcher.MatchCount() == 0) list->setEditText(VideoListEmptyText());
  const int count = matcher.MatchCount();
  // Built first and added in one go: a list page can hold many thousand rows.
  const Text prefix = FromQString(QStringLiteral("视频"));
  QStringList items;
  items.reserve(count);
  for (int row = 1; row <= count; ++row)
    items << ToQString(prefix + std::to_string(row) + "." + DecodeHtmlEntities(matcher.SubMatchText(row, 4)));
  list->addItems(items);
}

void VideoListPicker::Fill(MainWindow& w) {
  FillVideoListItems(w.pages(), w.View(ViewId::网络电视).Address(), m_rows, w.组合框3());
}

void VideoListPicker::Open(MainWindow& w, int index) {
  w.ViewReset();
  w.View(ViewId::互联网浏览器A).Navigate(EndpointBase(Endpoint::SiteHost));
  w.View(ViewId::互联网浏览器A).Hide();
  w.View(ViewId::网络电视).Show();
  w.View(ViewId::QQ网络电视).Hide();
  const int k = index + 1;
  // The rest of the address comes from the list page.
  OpenCheckedAddress(w.View(ViewId::网络电视),
                     EndpointBase(Endpoint::RainbowHost) + "/frank.php" + DecodeHtmlEntities(m_rows.SubMatchText(k, 2)),
                     w.desktop(), &w);
}

}  // namespace lz
