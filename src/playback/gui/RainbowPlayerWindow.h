#pragma once
// The rainbow player: a window of its own with one HTML view, 彩虹播放, that
// plays the link of MainWindow's 地址 through the rainbow cloud-play page
// (MainWindow::RainbowBaseAddress() followed by the link's Base64 form).
#include <QWidget>
#include <memory>

#include "playback/PlayRequest.h"
#include "ui/PageView.h"
#include "web/GbkText.h"

namespace lz {

class MainWindow;

class RainbowPlayerWindow : public QWidget {
  Q_OBJECT

 public:
  // rainbowBase: the rainbow player page's address before the link's Base64 form.
  RainbowPlayerWindow(MainWindow& main, const PageViewFactory& makeView, Text rainbowBase);
  ~RainbowPlayerWindow() override;

  PageView& 彩虹播放() { return *m_view; }

  // Created handler: lay out 彩虹播放, then play the request.
  void OnCreated(const PlayRequest& request);
  // Plays the request's link by this window's own routes and records it;
  // 地址 shows the link played. A request that is no link (or one the
  // rainbow page cannot play) shows the rainbow start page and records nothing.
  void Play(const PlayRequest& request);
  // 地址 := link; 彩虹播放 := the rainbow base address + Base64 of link.
  void RainbowPlay(const Text& link);
  // 彩虹播放 at left 0, top 0, window width - 1, window height - 30.
  void Layout();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  MainWindow& m_main;
  Text m_rainbowBase;
  std::unique_ptr<PageView> m_view;
};

QString RainbowPlayerWindowTitle();  // "澜舟影视盒-v4.2QQ云点播 彩虹云点播核心   "
// The fixed page a qvod link shows, after SampleLinkHost.
Text RainbowQvodSamplePath();

}  // namespace lz
