#include "app/StopSignals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <csignal>

namespace lz {
namespace {

constexpr unsigned kGraceSeconds = 10;

int g_signalPipe[2] = {-1, -1};
volatile sig_atomic_t g_signalled = 0;
std::atomic<bool> g_stopRequested{false};

void OnStopSignal(int signal) {
  if (g_signalled) _exit(128 + signal);
  g_signalled = signal;
  // The loop may be busy or blocked; the alarm bounds how long an orderly
  // end may take.
  alarm(kGraceSeconds);
  const char c = 1;
  [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

void OnGraceOver(int) { _exit(128 + (g_signalled ? g_signalled : SIGTERM)); }

}  // namespace

void EndOnStopSignals() {
  if (g_signalPipe[0] >= 0) return;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
    char c;
    [[maybe_unused]] ssize_t n = ::read(g_signalPipe[0], &c, 1);
    g_stopRequested = true;
    // Ends every running loop, nested ones included; a loop started from
    // now on returns at once, until the main loop would start afresh,
    // which StopRequested prevents.
    QCoreApplication::exit(0);
  });
  struct sigaction sa = {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  struct sigaction grace = {};
  grace.sa_handler = OnGraceOver;
  sigemptyset(&grace.sa_mask);
  sigaction(SIGALRM, &grace, nullptr);
}

bool StopRequested() { return g_stopRequested; }

}  // namespace lz
