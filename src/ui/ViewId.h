#pragma once
// MainWindow's page views, by design name.
namespace lz {

enum class ViewId { 互联网浏览器A, 互联网浏览器B, 网络电视, QQ网络电视, 网络电视1 };

}  // namespace lz
