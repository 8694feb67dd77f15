// The cloud-play page of the box's own site in the real browser engine: the
// demo magnet plays through the site's streaming engine, a direct WebM from a
// server without Range support plays with a "#" kept in its link, and an
// ed2k link gets a plain message with the link to copy. Set
// LZ_SCREENSHOT_DIR to keep a picture of each page.
#include <QCryptographicHash>
#include <gtest/gtest.h>
#include <httplib.h>

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <fstream>
#include <sstream>
#include <thread>

#include "SiteServer.h"
#include "stream/Seeder.h"
#include "support/CloudPlayPage.h"
#include "support/LoopbackHttpServer.h"
#include "support/RawPeer.h"
#include "support/PageProbes.h"

namespace {

void Shot(QWebEngineView& view, const char* name) {
  const QByteArray dir = qgetenv("LZ_SCREENSHOT_DIR");
  if (!dir.isEmpty()) view.grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(name));
}

class SiteCloudPlay : public lz::test::CloudPlayPageTest {
 protected:
  void TearDown() override {
    if (!m_site) return;
    m_site->Stop();
    // The engine removes its torrent data when the site ends.
    EXPECT_TRUE(QDir(m_site->CacheDir()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
  }

  // The page's video reaches playing with its clock running.
  void ExpectPlaying() {
    const QString js =
        "(function(){var v=document.getElementById('player');"
        "return v?[v.currentTime,v.paused,v.readyState,v.error?v.error.code:0,"
        "(document.getElementById('message')||{}).innerText||''].join('|'):'none';})()";
    QString last;
    bool playing = QTest::qWaitFor(
        [&] {
          last = PageEval(m_view, js).toString();
          QStringList p = last.split('|');
          return p.size() == 5 && p[0].toDouble() > 1.5 && p[1] == "false";
        },
        90000);
    EXPECT_TRUE(playing) << last.toStdString();
  }
};

TEST_F(SiteCloudPlay, DemoMagnetFromTheHomePagePlaysThroughTheEngine) {
  // The home page shows the demo's magnet once the site seeds it.
  std::string magnet;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        QSignalSpy spy(&m_view, &QWebEngineView::loadFinished);
        m_view.load(QUrl(QString::fromStdString(Base() + "/")));
        if (spy.isEmpty() && !spy.wait(20000)) return false;
        magnet = PageEval(m_view,
                          "(Array.prototype.filter.call(document.querySelectorAll('code'),"
                          "function(c){return c.textContent.indexOf('magnet:')===0;})[0]||{}).textContent||''")
                     .toString()
                     .toStdString();
        return !magnet.empty();
      },
      20000));
  Shot(m_view, "home.png");
  EXPECT_NE(magnet.find("x.pe=127.0.0.1:"), std::string::npos);
  Open(magnet);
  ExpectPlaying();
  // The demo video is small: once all of it is here the status line says so
  // instead of counting sources and a download rate of zero.
  QString status;
  const bool whole = QTest::qWaitFor(
      [&] {
        status = PageEval(m_view, "document.getElementById('status').textContent").toString();
        return status.contains("已全部缓存到本机");
      },
      30000);
  EXPECT_TRUE(whole) << status.toStdString();
  EXPECT_FALSE(status.contains("个来源")) << status.toStdString();
  Shot(m_view, "cloud-play-magnet.png");
}

std::string DemoVideo() {
  std::ifstream f(LZ_SOURCE_DIR "/site/media/demo.webm", std::ios::binary);
  std::ostringstream data;
  data << f.rdbuf();
  return data.str();
}

TEST_F(SiteCloudPlay, TorrentWithSeveralFilesListsThemAndSaysWhichIsNoVideo) {
  QTemporaryDir folder;
  QDir(folder.path()).mkdir("pack");
  std::ofstream(folder.filePath("pack/film.webm").toStdString(), std::ios::binary) << DemoVideo();
  std::ofstream(folder.filePath("pack/notes.txt").toStdString()) << std::string(70000, 'n');
  lz::stream::Seeder seeder;
  const lz::stream::SeedResult seed = seeder.Seed(folder.filePath("pack").toStdString(), 32 * 1024);
  ASSERT_TRUE(seed.error.empty()) << seed.error;

  Open(seed.magnet);
  ExpectPlaying();  // the video of the two, chosen by the engine
  const QString js =
      "Array.prototype.map.call(document.querySelectorAll('#files a'),"
      "function(a){return a.textContent+'='+a.getAttribute('href');}).join('\\n')";
  const QStringList entries = PageEval(m_view, js).toString().split('\n');
  ASSERT_EQ(entries.size(), 2) << PageEval(m_view, js).toString().toStdString();
  QString notes;
  for (const QString& e : entries)
    if (e.contains("notes.txt")) notes = e.section('=', 1);
  ASSERT_TRUE(notes.startsWith(QString::fromStdString("/index.php?u=bt://" + seed.infoHash + "/")))
      << notes.toStdString();

  // The list's entry for the text file: its own page says it is no video.
  QSignalSpy spy(&m_view, &QWebEngineView::loadFinished);
  PageEval(m_view,
           "Array.prototype.filter.call(document.querySelectorAll('#files a'),"
           "function(a){return a.textContent.indexOf('notes.txt')>=0;})[0].click()");
  // PageEval runs the event loop: the load may have finished already.
  ASSERT_TRUE(!spy.isEmpty() || spy.wait(30000));
  QString message;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        message = PageEval(m_view, "document.getElementById('message').innerText").toString();
        return message.contains("不是视频");
      },
      30000))
      << message.toStdString();
  EXPECT_TRUE(message.contains("notes.txt"));
}

TEST_F(SiteCloudPlay, DirectWebmFromAServerWithoutRangePlaysAndKeepsTheLinkWhole) {
  const std::string video = DemoVideo();
  ASSERT_GT(video.size(), 100000u);
  // This upstream ignores Range and never says it could do them.
  lz::LoopbackServerOf<lzsite::SiteServer> upstream([&](lzsite::SiteServer& server) {
    server.Get("/v.webm",
               [&](const lzsite::http::Request&, lzsite::http::Response& res) { res.set_content(video, "video/webm"); });
  });
  const std::string link = upstream.Url("/v.webm?a=1&b=2#part&x");
  Open(link);
  ExpectPlaying();
  EXPECT_EQ(PageEval(m_view, "document.getElementById('link').textContent").toString().toStdString(), link);
}

TEST_F(SiteCloudPlay, VideoTheBrowserCannotDecodeGetsTheAddressForAnOutsidePlayer) {
  lz::LoopbackServerOf<lzsite::SiteServer> upstream([](lzsite::SiteServer& server) {
    server.Get("/film.mkv", [](const lzsite::http::Request&, lzsite::http::Response& res) {
      std::string junk(200000, '\0');
      for (size_t i = 0; i < junk.size(); ++i) junk[i] = char(i * 2654435761u >> 13);
      res.set_content(junk, "video/x-matroska");
    });
  });
  const std::string link = upstream.Url("/film.mkv");
  Open(link);
  QString message;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        message = PageEval(m_view, "document.getElementById('message').innerText").toString();
        return message.contains("浏览器无法解码这个视频");
      },
      30000))
      << message.toStdString();
  const QString address = PageEval(m_view, "document.querySelector('#message input').value").toString();
  EXPECT_EQ(address.toStdString(), link);
  Shot(m_view, "cloud-play-codec.png");
}

TEST_F(SiteCloudPlay, ASourceThatStopsAfterTheMetadataIsAStallNotACodecProblem) {
  // The only peer sends the torrent's information and then no data at all.
  const std::string info = "d6:lengthi1048576e4:name9:stall.mp412:piece lengthi65536e6:pieces320:" +
                           std::string(320, 'h') + "e";
  const std::string hash =
      QCryptographicHash::hash(QByteArray::fromStdString(info), QCryptographicHash::Sha1).toHex().toStdString();
  lz::test::RawPeer peer(info, std::int64_t(info.size()), lz::test::RawPeer::Answer::kMetadata);
  Open("magnet:?xt=urn:btih:" + hash + "&x.pe=127.0.0.1:" + std::to_string(peer.Port()));
  QString message;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        message = PageEval(m_view, "document.getElementById('message').innerText").toString();
        return message.contains("下载源暂时没有数据");
      },
      60000))
      << message.toStdString();
  EXPECT_FALSE(message.contains("无法解码")) << message.toStdString();
  Shot(m_view, "cloud-play-stall.png");
}

TEST_F(SiteCloudPlay, Ed2kLinkGetsAPlainMessageAndTheLinkToCopy) {
  const std::string link = "ed2k://|file|%E6%BC%94%E7%A4%BA.avi|1000|0123456789ABCDEF0123456789ABCDEF|/";
  Open(link);
  const QString message = PageEval(m_view, "document.getElementById('message').innerText").toString();
  EXPECT_TRUE(message.contains("不能播放 ed2k 链接")) << message.toStdString();
  EXPECT_EQ(PageEval(m_view, "document.getElementById('copylink').value").toString(),
            QString::fromUtf8("ed2k://|file|演示.avi|1000|0123456789ABCDEF0123456789ABCDEF|/"));
  EXPECT_EQ(PageEval(m_view, "document.querySelectorAll('video').length").toInt(), 0);
  Shot(m_view, "cloud-play-ed2k.png");
}

}  // namespace
