// The anchor of the start-up and idle comparisons (bench/startup.sh): a bare
// QWebEngineView program that shows the same first page as the box, in a
// window of the same size, and does nothing else. Not a Google Benchmark.
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QWebEngineView view;
  view.setWindowTitle(QStringLiteral("bare-webview"));
  const QByteArray site = qgetenv("LANZHOUBOX_SITEHOST");
  view.setUrl(QUrl(site.isEmpty() ? QStringLiteral("http://127.0.0.1:8620") : QString::fromUtf8(site)));
  view.setGeometry(50, 50, 1021, 680);
  view.showMaximized();
  return app.exec();
}
