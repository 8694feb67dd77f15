#pragma once
// The rainbow player: a window of its own with one HTML view, 彩虹播放, that
// plays the link of MainWindow's 地址 through the rainbow cloud-play page
// (RainbowBaseAddress followed by the link's Base64 form).
#include <QWidget>
#include <memory>

#include "ui/PageView.h"
#include "web/GbkText.h"

namespace lz {

class MainWindow;

class RainbowPlayerWindow : public QWidget {
  Q_OBJECT

 public:
  RainbowPlayerWindow(MainWindow& main, const PageViewFactory& makeView);
  ~RainbowPlayerWindow() override;

  PageView& 彩虹播放() { return *m_view; }

  // Created handler: lay out 彩虹播放, then classify and play 地址.
  void OnCreated();
  // Classifies the text of 地址 by this window's own kinds and plays it.
  void PlayAddress();
  // 彩虹播放 := RainbowBaseAddress + Base64 of the text of 地址.
  void RainbowPlay();
  // 彩虹播放 at left 0, top 0, window width - 1, window height - 30.
  void Layout();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  MainWindow& m_main;
  std::unique_ptr<PageView> m_view;
};

QString RainbowPlayerWindowTitle();  // "澜舟影视盒-v4.2QQ云点播 彩虹云点播核心   "
// The fixed page a qvod link shows, after SampleLinkHost.
Text RainbowQvodSamplePath();

}  // namespace lz
