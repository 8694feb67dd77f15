#include "support/PageProbes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

int FreeLoopbackPort() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

QVariant PageEval(QWebEngineView& view, const QString& script) {
  QVariant out;
  bool done = false;
  view.page()->runJavaScript(script, [&](const QVariant& v) {
    out = v;
    done = true;
  });
  for (int i = 0; i < 200 && !done; ++i) QTest::qWait(50);
  return out;
}
