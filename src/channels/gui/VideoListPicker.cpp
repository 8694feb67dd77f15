#include "channels/gui/VideoListPicker.h"

#include <QComboBox>
#include <QStringList>

#include "app/GlobalState.h"
#include "ui/MainWindow.h"
#include "web/Endpoints.h"
#include "web/PageAccess.h"

namespace lz {

Text VideoListRowPattern() {
  return "<td height=\"30\" width=\"30\" align=\"center\">(.*?)</td>\r\n"
         "<td width=\"\" align=\"left\"><a href=\"frank.php(.*?)\" title=\"(.*?)\">(.*?)</a></td>\r\n"
         "<td width=\"80\" align=\"center\"><a href=\"frank.php(.*?)\" ";
}

void FillVideoList(MainWindow& w) {
  GlobalState& s = w.state();
  const Text page = FetchPageText(w.View(ViewId::网络电视).Address());
  s.VideoListMatcher.Create(VideoListRowPattern(), page);
  QComboBox* list = w.组合框3();
  list->clear();
  const int count = s.VideoListMatcher.MatchCount();
  // Built first and added in one go: a list page can hold many thousand rows.
  const Text prefix = FromQString(QStringLiteral("视频"));
  QStringList items;
  items.reserve(count);
  for (s.VideoListRow = 1; s.VideoListRow <= count; ++s.VideoListRow)
    items << ToQString(prefix + std::to_string(s.VideoListRow) + "." +
                       s.VideoListMatcher.SubMatchText(s.VideoListRow, 4));
  list->addItems(items);
}

void OpenVideoListItem(MainWindow& w, int index) {
  w.ViewReset();
  w.View(ViewId::互联网浏览器A).Navigate(EndpointBase(Endpoint::SiteHost));
  w.View(ViewId::互联网浏览器A).Hide();
  w.View(ViewId::网络电视).Show();
  w.View(ViewId::QQ网络电视).Hide();
  const int k = index + 1;
  w.View(ViewId::网络电视)
      .SetAddress(EndpointBase(Endpoint::RainbowHost) + "/frank.php" + w.state().VideoListMatcher.SubMatchText(k, 2));
}

}  // namespace lz
