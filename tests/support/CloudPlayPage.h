#pragma once
// The fixture of tests of the site's cloud-play page in the real browser
// engine: the site program on a free loopback port, and a view that plays
// without a user's gesture. Skipped without an X display.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QUrl>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <memory>
#include <string>

#include "support/SiteProcess.h"

namespace lz::test {

class CloudPlayPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs an X display (scripts/test runs under xvfb-run)";
    m_site = std::make_unique<SiteProcess>();
    ASSERT_TRUE(m_site->Running()) << "the site did not start";
    m_view.settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    m_view.resize(1000, 760);
    m_view.show();
  }

  std::string Base() const { return m_site->Base().toStdString(); }

  // Loads the cloud-play page for `link`, which goes into the address as it
  // stands.
  void Open(const std::string& link) {
    const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(Base() + "/index.php?u=" + link), QUrl::TolerantMode);
    QSignalSpy spy(&m_view, &QWebEngineView::loadFinished);
    m_view.load(url);
    ASSERT_TRUE(spy.wait(30000));
  }

  std::unique_ptr<SiteProcess> m_site;
  QWebEngineView m_view;
};

}  // namespace lz::test
