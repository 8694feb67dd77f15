#pragma once
// One box per user profile. The first start listens on a local socket; a
// later start hands its argument (a link, a file, or nothing) over that
// socket and ends, and the first raises its window and opens what it got.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QLocalServer;

namespace lz {

// Where the box listens: in the user's runtime folder (the temporary folder
// when there is none), named after the user and the profile's configuration
// folder, so that the same user with another HOME (a second profile, a test)
// has a box of its own.
QString InstanceSocketPath();

// Hands `argument` to the box listening at `path` and waits for it to
// confirm. True once it did; false when no box of this user answers there.
// Needs no application object: a second start never brings up the GUI.
bool ForwardToRunningInstance(const QString& path, const QString& argument);

class InstanceServer : public QObject {
 public:
  explicit InstanceServer(QObject* parent = nullptr);

  // Listens at `path`, replacing a socket left by a box that ended
  // abnormally. False when a running box answers there or listening fails.
  bool Listen(const QString& path);
  // Receives every argument handed over; those that came before a handler
  // was set are delivered to it at once, in order.
  void SetHandler(std::function<void(const QString&)> handler);

 private:
  void Deliver(const QString& argument);

  QLocalServer* m_server;
  std::function<void(const QString&)> m_handler;
  QStringList m_pending;
};

}  // namespace lz
