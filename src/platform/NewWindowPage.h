#pragma once
// A web page whose new-window requests (window.open, target="_blank") go to
// a handler that names the page to load them in; null lets no window open.
#include <QWebEnginePage>
#include <functional>

namespace lz {

class NewWindowPage : public QWebEnginePage {
  Q_OBJECT

 public:
  using Handler = std::function<QWebEnginePage*()>;
  explicit NewWindowPage(QObject* parent) : QWebEnginePage(parent) {}
  void SetHandler(Handler handler) { m_handler = std::move(handler); }

 protected:
  QWebEnginePage* createWindow(WebWindowType type) override;

 private:
  Handler m_handler;
};

}  // namespace lz
