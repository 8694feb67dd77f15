/*
 * Runs media work in separate worker processes, each reached over a Unix socket pair. A Worker
 * owns one process and two threads: the reader matches replies to waiting calls by request id,
 * queues the process's read requests and reaps the process when the socket ends; the server
 * answers those reads from the bound ByteSource. The Pool spawns workers, keeps one spare, caps
 * how many are live at once and, on its watchdog thread, kills workers past their CPU budget and
 * refills the spare. Each remote call takes a worker, binds a source when the work reads one,
 * sends one request and decodes the reply, turning any other outcome into a message.
 */
#include "mediaworker/RemoteMedia.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "mediaworker/Wire.h"

// The parent's environment, copied into each worker's in Spawn.
extern char** environ;

namespace lz::mediaworker {

namespace {

using Clock = std::chrono::steady_clock;

// What the page is told when a worker ends on its own.
constexpr const char* kCrashed = "这个文件无法处理（处理进程意外结束）";
constexpr const char* kOutOfMemory = "这个文件无法处理（处理它所需的内存超出了限制）";
constexpr const char* kForbidden = "这个文件无法处理（处理进程试图做不允许的操作，已被终止）";
constexpr const char* kTooSlow = "这个文件无法处理（分析用时超出了限制）";
constexpr const char* kNoWorker = "无法启动视频处理进程";
constexpr const char* kTooMany = "同时处理的视频太多，请稍后再试";
// Worker processes at most at a time (the spare included): each holds a
// decoder's memory, and a page may ask for many files.
constexpr std::size_t kMaxWorkers = 16;

// Reads a worker may have asked for and not yet been answered.
constexpr std::size_t kMaxQueuedReads = 64;

// How long after a play took the spare worker the next one is started.
constexpr auto kRefillDelay = std::chrono::seconds(1);

// The worker's exit codes (WorkerMain.cpp).
constexpr int kExitOutOfMemory = 3;
constexpr int kExitSetup = 4;  // its limits or its filter could not be set

// Falls back to the bare name when /proc/self/exe cannot be read; posix_spawn does not search
// PATH, so that name is then taken relative to the current directory.
std::string ProgramBesideSelf() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "lanzhoubox-media";
  return (self.parent_path() / "lanzhoubox-media").string();
}

// CPU seconds (user + system) a process has used; negative when unknown.
double CpuSecondsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The last ')' ends the process name, which may itself hold spaces or ')'; the fields are read
  // from two characters past it, after the space.
  const std::size_t close = text.rfind(')');
  // A missing or unreadable stat file, as for a process already reaped, gives empty text and lands
  // here.
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  // Fields after the name start at the 3rd (state); utime and stime are the 14th and 15th.
  for (int i = 3; i <= 15 && (fields >> f); ++i) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  // Clock ticks to seconds: for example 250 + 50 ticks at 100 ticks per second give 3.0 s.
  return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

}  // namespace

// Owns one worker process and its socket end; shared through WorkerHandle, and releasing the last
// handle kills and reaps the process.
class Worker {
 public:
  enum class Outcome { Reply, Ended, TimedOut, Cancelled };

  // Both threads start at once: the reader may queue a Read before Bind sets a source, and the
  // server then answers it with an error.
  Worker(pid_t pid, int fd) : m_pid(pid), m_fd(fd) {
    m_reader = std::thread([this] { ReadLoop(); });
    m_server = std::thread([this] { ServeReads(); });
  }

  // The order matters: the kill and shutdown make ReceiveFrame fail so the reader thread leaves
  // and reaps; only then is serving stopped and any read in progress cancelled; the descriptor is
  // closed last, so no thread uses a number the system could hand out again.
  ~Worker() {
    Kill();
    ::shutdown(m_fd, SHUT_RDWR);
    m_reader.join();  // reaps the process
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopServing = true;
      m_readCancel = true;
    }
    m_cv.notify_all();
    m_server.join();  // the source is no longer read for this worker
    ::close(m_fd);
  }

  pid_t pid() const { return m_pid; }

  // Open carries id 0, which NextId never hands out, so no reply is ever matched to it.
  void Bind(media::ByteSource* source, std::shared_ptr<media::ByteSource> keep) {
    std::uint64_t size = source->Size();
    const std::string name = source->Name();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_source = source;
      m_keep = std::move(keep);
    }
    Writer w(Msg::Open, 0);
    w.Str(name).U64(size);
    Send(w);
  }

  // Ids start at 1; 0 stands for no read being served in m_currentRead.
  std::uint64_t NextId() { return m_nextId.fetch_add(1); }

  void Send(Writer& w) {
    // Callers' requests and the server thread's read replies come from different threads; this
    // mutex keeps their frames from interleaving on the socket.
    std::lock_guard<std::mutex> lock(m_sendMutex);
    SendFrame(m_fd, w.Frame());  // a failure shows as the worker's end
  }

  // Sends `w` (request `id`) and waits for its answer until `deadline`, the
  // worker's end or `cancel`.
  Outcome Call(Writer& w, std::uint64_t id, std::string* reply, Clock::time_point deadline,
               const std::atomic<bool>* cancel) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // The empty slot is made before sending, because the reader thread keeps a reply only when a
      // slot for its id is already waiting.
      m_replies[id];
    }
    Send(w);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      auto it = m_replies.find(id);
      if (it->second) {
        *reply = std::move(*it->second);
        m_replies.erase(it);
        return Outcome::Reply;
      }
      if (m_ended) {
        m_replies.erase(it);
        return Outcome::Ended;
      }
      if (cancel && *cancel) {
        m_replies.erase(it);
        return Outcome::Cancelled;
      }
      const auto now = Clock::now();
      if (now >= deadline) {
        m_replies.erase(it);
        return Outcome::TimedOut;
      }
      // Wakes at least every 100 ms: setting `cancel` notifies nothing, so it has to be polled.
      m_cv.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(100)));
    }
  }

  // Ends the process (it is reaped by the reader thread).
  void Kill(const char* reason = nullptr) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The first reason given is kept, for example kTooSlow from the watchdog.
    if (reason && m_killReason.empty()) m_killReason = reason;
    // m_reaped is set under this same mutex by the reader thread just before the reap, so no
    // signal is sent once the pid may belong to another process.
    if (!m_reaped) ::kill(m_pid, SIGKILL);
  }

  bool Ended() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ended;
  }

  // Why the process ended, for the user.
  std::string EndMessage() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Waits up to 2 s for the reader thread to reap, so m_status holds the real exit status; a
    // recorded kill reason outranks that status.
    m_cv.wait_for(lock, std::chrono::seconds(2), [&] { return m_reaped; });
    if (!m_killReason.empty()) return m_killReason;
    if (WIFEXITED(m_status) && WEXITSTATUS(m_status) == kExitOutOfMemory) return kOutOfMemory;
    if (WIFEXITED(m_status) && WEXITSTATUS(m_status) == kExitSetup) return kNoWorker;
    if (WIFSIGNALED(m_status) && WTERMSIG(m_status) == SIGSYS) return kForbidden;
    return kCrashed;
  }

  // From now on the process may use `seconds` more of CPU time; 0 lifts the limit.
  void SetCpuBudget(double seconds) {
    // Example: with 4.2 CPU seconds used and 30 granted, the limit becomes 34.2; when the usage
    // cannot be read the limit is 0, which means none.
    const double used = seconds > 0 ? CpuSecondsOf(m_pid) : 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cpuLimit = seconds > 0 && used >= 0 ? used + seconds : 0;
  }

  // Called by the watchdog: ends the process once past its budget.
  void CheckBudget() {
    double limit;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_reaped || m_cpuLimit <= 0) return;
      limit = m_cpuLimit;
    }
    // Read outside the lock, since it opens a /proc file; Kill takes the lock itself.
    const double used = CpuSecondsOf(m_pid);
    if (used > limit) Kill(kTooSlow);
  }

 private:
  void ReadLoop() {
    std::string frame;
    // Runs until the socket ends or a frame breaks the protocol; every break falls through to
    // killing and reaping the process.
    while (ReceiveFrame(m_fd, &frame)) {
      Reader r(frame);
      if (!r.ok()) break;
      if (r.type() == Msg::Read) {
        const std::uint64_t offset = r.U64();
        const std::uint32_t length = r.U32();
        if (!r.ok()) break;
        std::lock_guard<std::mutex> lock(m_mutex);
        // A worker's demuxers wait on a read or two at a time: a flood of them is no worker of ours.
        if (m_reads.size() >= kMaxQueuedReads) break;
        // The length is clamped to kMaxRead, the size of the server thread's buffer.
        m_reads.push_back({r.id(), offset, std::min(length, kMaxRead)});
        m_cv.notify_all();
      } else if (r.type() == Msg::ReadCancel) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A read being served is cancelled through the flag passed to Read; queued ones with this
        // id are dropped unanswered.
        if (m_currentRead == r.id()) m_readCancel = true;
        std::erase_if(m_reads, [&](const ReadRequest& q) { return q.id == r.id(); });
      } else if (r.type() == Msg::Ready) {
        continue;
      } else {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_replies.find(r.id());
        // A reply nobody waits for, because the call timed out or was cancelled, or a second one
        // for the same id, is dropped.
        if (it != m_replies.end() && !it->second) {
          it->second = std::move(frame);
          frame = {};
          m_cv.notify_all();
        }
      }
    }
    // The worker closed its end or sent what it may not: it is ended and reaped.
    ::kill(m_pid, SIGKILL);
    siginfo_t info{};
    // waitid with WNOWAIT waits for the exit but leaves the process unreaped, so its pid cannot be
    // reused while Kill may still signal it; the reap itself happens only under the lock.
    while (::waitid(P_PID, m_pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    int status = 0;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_reaped = true;  // from here on no signal goes to this pid
      while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
      }
      m_status = status;
      m_ended = true;
      // Cancels a read in progress and makes later reads start cancelled (see ServeReads).
      m_readCancel = true;
    }
    m_cv.notify_all();
  }

  // Answers the worker's reads from the source, one at a time.
  void ServeReads() {
    // One buffer of kMaxRead bytes, the most any queued request may ask for.
    std::vector<char> buf(kMaxRead);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_cv.wait(lock, [&] { return m_stopServing || !m_reads.empty(); });
      if (m_stopServing) return;
      const ReadRequest q = m_reads.front();
      m_reads.pop_front();
      media::ByteSource* source = m_source;
      m_currentRead = q.id;
      // Clears a cancel left over from an earlier read, but starts cancelled once the worker has
      // ended.
      m_readCancel = m_ended;
      lock.unlock();
      // Reply status: 0 with data, 1 at end of file, 2 with an error message.
      Writer w(Msg::ReadReply, q.id);
      if (!source) {
        w.U8(2).Str("没有要读取的文件");
      } else {
        const media::ReadResult r = source->Read(q.offset, buf.data(), q.length, m_readCancel);
        // Data wins over any error or eof the read also reported; the size is clamped to the
        // request's length.
        if (r.size > 0) w.U8(0).Str(std::string_view(buf.data(), std::min<std::size_t>(r.size, q.length)));
        else if (r.error.empty() && r.eof) w.U8(1);
        else w.U8(2).Str(r.error.empty() ? std::string("读取文件失败") : r.error);
      }
      // Sent without m_mutex, so the reader thread can queue and cancel reads meanwhile.
      Send(w);
      lock.lock();
      m_currentRead = 0;
    }
  }

  struct ReadRequest {
    std::uint64_t id, offset;
    std::uint32_t length;
  };

  const pid_t m_pid;
  const int m_fd;
  std::mutex m_sendMutex;
  std::atomic<std::uint64_t> m_nextId{1};

  std::mutex m_mutex;
  std::condition_variable m_cv;
  // One slot per call waiting for a reply, empty until the reader thread fills it.
  std::map<std::uint64_t, std::optional<std::string>> m_replies;
  std::deque<ReadRequest> m_reads;
  // Id of the read being served, 0 when none; ReadCancel compares against it.
  std::uint64_t m_currentRead = 0;
  std::atomic<bool> m_readCancel{false};
  bool m_stopServing = false;
  media::ByteSource* m_source = nullptr;
  // Keeps a shared source alive while the worker may read it; null when the caller owns the
  // source.
  std::shared_ptr<media::ByteSource> m_keep;
  bool m_ended = false, m_reaped = false;
  int m_status = 0;
  std::string m_killReason;
  // Total CPU seconds past which the watchdog kills the process; 0 when unlimited.
  double m_cpuLimit = 0;

  std::thread m_reader, m_server;
};

namespace {

// Starts workers, keeps the spare, and watches CPU budgets.
class Pool {
 public:
  // Also clears m_shutdown and restarts a watchdog that Shutdown joined, so the pool can be
  // configured again after Shutdown.
  void Configure(const WorkerSettings& s) {
    WorkerHandle old;  // started with the settings before: ended outside the lock
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      old = std::move(m_spare);
      m_settings = s;
      m_shutdown = false;
      if (!m_watchdog.joinable()) m_watchdog = std::thread([this] { Watch(); });
    }
    Refill();
  }

  WorkerSettings Settings() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings;
  }

  // A started worker, bound to nothing yet; null and *error when none can start.
  WorkerHandle Take(std::string* error) {
    // Starts the watchdog here too, for callers that never configured the pool.
    WorkerHandle w;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_watchdog.joinable()) m_watchdog = std::thread([this] { Watch(); });
      w = std::move(m_spare);
    }
    // A spare that died while waiting is discarded, which reaps it.
    if (w && w->Ended()) w.reset();
    // The cap counts every live worker, in use or spare; the spare slot is already empty here, so
    // a new process would add to the count.
    if (!w && LiveCount() >= kMaxWorkers) {
      *error = kTooMany;
      return nullptr;
    }
    if (!w) w = Spawn(error);
    // The next spare starts a little later: its loading would take CPU from
    // this play's first segment.
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set even when no worker started, so the watchdog tries to start a spare again later.
    m_refillAt = Clock::now() + kRefillDelay;
    return w;
  }

  // Workers held elsewhere are killed but not destroyed; their handles finish them when let go.
  // The spare is released at return, outside the lock.
  void Shutdown() {
    WorkerHandle spare;
    std::vector<WorkerHandle> live;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_shutdown = true;
      spare = std::move(m_spare);
      for (auto& weak : m_live)
        if (auto w = weak.lock()) live.push_back(w);
    }
    m_cv.notify_all();
    for (auto& w : live) w->Kill();
    // Watch sees m_shutdown after the notify above and leaves its loop.
    if (m_watchdog.joinable()) m_watchdog.join();
  }

  std::size_t LiveCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t n = 0;
    for (auto& weak : m_live)
      if (auto w = weak.lock(); w && !w->Ended()) ++n;
    return n;
  }

 private:
  void Refill() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Spawn runs without the pool lock and takes it itself, so the checks are made again after
      // it; a worker started meanwhile by another Refill is dropped, ending its process.
      if (m_shutdown || !m_settings.keepSpare || m_spare) return;
    }
    std::string error;
    WorkerHandle w = Spawn(&error);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_shutdown && !m_spare) m_spare = std::move(w);
  }

  WorkerHandle Spawn(std::string* error) {
    const WorkerSettings s = Settings();
    const std::string program = s.program.empty() ? ProgramBesideSelf() : s.program;
    // sv[0] stays in this process; sv[1] becomes the worker's descriptor 3.
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      *error = kNoWorker;
      return nullptr;
    }
    if (sv[1] == 3) {  // dup2 onto itself would keep close-on-exec
      // Moved to 4 or above so that the child's dup2 from another number onto 3 clears
      // close-on-exec.
      const int moved = ::fcntl(sv[1], F_DUPFD_CLOEXEC, 4);
      ::close(sv[1]);
      sv[1] = moved;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin and stdout become /dev/null; stderr is inherited.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);  // nothing else of the site's goes along
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    // The child starts with no blocked signals and with SIGPIPE, SIGTERM and SIGINT at their
    // default action, whatever this process set for them.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string memory = std::to_string(s.memoryMiB);
    std::string memoryFlag = "--memory-mib";
    // argv reads: program --memory-mib N, with N the address-space limit in MiB.
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), memoryFlag.data(), memory.data(), nullptr};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
#if defined(__SANITIZE_ADDRESS__)
    // The address-space limit cannot hold beside the sanitizer's shadow
    // memory: its allocator's own limit stands in for it.
    std::string asan = "ASAN_OPTIONS=";
    // An existing ASAN_OPTIONS is kept and extended after a ':'.
    for (auto it = env.begin(); it != env.end(); ++it)
      if (it->rfind("ASAN_OPTIONS=", 0) == 0) {
        asan = *it + ":";
        env.erase(it);
        break;
      }
    env.push_back(asan + "malloc_limit_mb=" + memory + ":allocator_may_return_null=1");
#endif
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns an error number instead of setting errno, and does not look the program
    // up in PATH.
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(sv[1]);
    if (rc != 0) {
      ::close(sv[0]);
      std::fprintf(stderr, "lanzhoubox-site: cannot start %s: %s\n", program.c_str(), std::strerror(rc));
      *error = kNoWorker;
      return nullptr;
    }
    // The socket goes to a Worker only after the spawn succeeded; its threads start at once.
    auto w = std::make_shared<Worker>(pid, sv[0]);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Expired entries are pruned here so m_live does not grow with every worker ever started.
    std::erase_if(m_live, [](const std::weak_ptr<Worker>& x) { return x.expired(); });
    m_live.push_back(w);
    return w;
  }

  // Wakes every 200 ms, or at once on Shutdown's notify.
  void Watch() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_shutdown) {
      m_cv.wait_for(lock, std::chrono::milliseconds(200));
      std::vector<WorkerHandle> live;
      for (auto& weak : m_live)
        if (auto w = weak.lock()) live.push_back(w);
      lock.unlock();
      for (auto& w : live) w->CheckBudget();
      // Dropping the last handle here runs ~Worker, which joins its threads; this happens without
      // the pool lock, which Spawn and LiveCount also take.
      live.clear();  // may end a worker: outside the lock
      lock.lock();
      // Example: a play at time t takes the spare; the first tick from t + 1 s, up to 200 ms
      // later, starts the next one.
      if (m_refillAt && Clock::now() >= *m_refillAt) {
        m_refillAt.reset();
        lock.unlock();
        Refill();
        lock.lock();
      }
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  WorkerSettings m_settings;
  bool m_shutdown = false;
  WorkerHandle m_spare;
  // When the watchdog next refills the spare; empty when no refill is due.
  std::optional<Clock::time_point> m_refillAt;
  // Weak, so the pool never keeps a worker alive; LiveCount and the watchdog lock them one at a
  // time.
  std::vector<std::weak_ptr<Worker>> m_live;
  std::thread m_watchdog;
};

// Never destroyed: workers may still be let go of while the program exits.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

// Callers pass only non-Reply outcomes; Reply falls to the default.
std::string ReplyError(Worker& w, Worker::Outcome o) {
  switch (o) {
    case Worker::Outcome::Ended: return w.EndMessage();
    case Worker::Outcome::TimedOut: return "等待数据超时";
    case Worker::Outcome::Cancelled: return "已取消";
    default: return kCrashed;
  }
}

}  // namespace

void ConfigureWorkers(const WorkerSettings& settings) { ThePool().Configure(settings); }
void ShutdownWorkers() { ThePool().Shutdown(); }
std::size_t LiveWorkerCount() { return ThePool().LiveCount(); }
int WorkerPid(const WorkerHandle& worker) { return worker ? worker->pid() : 0; }

RemoteProbeResult RemoteProbe(std::shared_ptr<media::ByteSource> source, const std::atomic<bool>* cancel,
                              bool keepOpen) {
  RemoteProbeResult result;
  // Take fails only when no worker can be started or too many are live, so retry tells the caller
  // that nothing was learned about the file.
  WorkerHandle w = ThePool().Take(&result.error);
  if (!w) {
    result.retry = true;
    return result;
  }
  // The worker keeps the shared source for as long as it lives, which lets a kept-open worker go
  // on reading it for a pipeline.
  w->Bind(source.get(), source);
  w->SetCpuBudget(ThePool().Settings().probeCpuSeconds);
  const std::uint64_t id = w->NextId();
  Writer m(Msg::Probe, id);
  m.U8(keepOpen);
  std::string reply;
  // No deadline: only cancel, the worker's end or its CPU budget end the wait.
  const Worker::Outcome o = w->Call(m, id, &reply, Clock::time_point::max(), cancel);
  if (o != Worker::Outcome::Reply) {
    // A cancelled worker may still be busy on the probe; it is killed so it takes no more CPU.
    if (o == Worker::Outcome::Cancelled) w->Kill();
    result.crashed = o == Worker::Outcome::Ended;
    result.error = ReplyError(*w, o);
    return result;
  }
  // Lifts the budget, so a worker kept open for a pipeline is not bound by the probe's limit.
  w->SetCpuBudget(0);
  // Reply: U8 ok, the MediaInfo, then an error string.
  Reader r(reply);
  result.ok = r.U8() != 0;
  result.info = r.Info();
  result.error = r.Str();
  if (!r.ok()) {
    w->Kill();
    // A reply that does not decode ends the worker and reports a crash, with no worker kept.
    return RemoteProbeResult{false, {}, kCrashed, true, false, nullptr};
  }
  // Otherwise w goes out of scope here, and if it is the last handle its process ends.
  if (result.ok && keepOpen) result.worker = std::move(w);
  return result;
}

namespace {
enum { kPlaylist, kInit, kSegment };
}

RemoteHlsPipeline::RemoteHlsPipeline(std::shared_ptr<media::ByteSource> source, const media::MediaInfo& info,
                                     const media::Plan& plan, media::HlsOptions options, WorkerHandle opened)
    : m_source(std::move(source)), m_worker(std::move(opened)) {
  // Without a probe's worker a new one is taken; if none starts, m_startError is kept and every
  // later call returns it.
  if (!m_worker) {
    m_worker = ThePool().Take(&m_startError);
    if (!m_worker) return;
    m_worker->Bind(m_source.get(), m_source);
  }
  // No answer is waited for: the requests after it queue behind it.
  Writer m(Msg::Pipeline, m_worker->NextId());
  m.Info(info).PlanOf(plan).Options(options);
  m_worker->Send(m);
}

RemoteHlsPipeline::~RemoteHlsPipeline() {
  // Cancel first makes a Call still waiting on this pipeline return, and tells the worker to stop.
  Cancel();
  m_worker.reset();  // ends the process and waits for the reads it asked for
}

media::HlsResult RemoteHlsPipeline::Call(int what, int n, Wait wait) {
  media::HlsResult result;
  if (!m_worker) {
    result.error = m_startError;
    return result;
  }
  if (m_cancelled) {
    result.error = "已取消";
    return result;
  }
  // The worker's own wait, and a little more here for the answer to come back.
  const Wait day = std::chrono::hours(24);
  // A wait of a day or more counts as forever: the worker is sent at most a day, and this side
  // sets no deadline.
  const Wait workerWait = std::min(wait, day);
  // Otherwise 5 s more than the worker's own wait: a 3 s wait, for example, gives up here after 8
  // s.
  const auto deadline = wait >= day ? Clock::time_point::max() : Clock::now() + wait + std::chrono::seconds(5);
  const std::uint64_t id = m_worker->NextId();
  // The request type follows `what`; only segments carry their number.
  Writer m(what == kPlaylist ? Msg::Playlist : what == kInit ? Msg::Init : Msg::Segment, id);
  if (what == kSegment) m.U32(static_cast<std::uint32_t>(n));
  m.I64(workerWait.count());
  std::string reply;
  const Worker::Outcome o = m_worker->Call(m, id, &reply, deadline, &m_cancelled);
  if (o != Worker::Outcome::Reply) {
    result.error = ReplyError(*m_worker, o);
    return result;
  }
  // Reply: U8 ok, then one string, the data when ok and the user's message when not.
  Reader r(reply);
  const bool ok = r.U8() != 0;
  std::string text = r.Str();
  if (!r.ok()) {
    m_worker->Kill();
    result.error = kCrashed;
  } else if (ok) {
    result.data = std::make_shared<const std::string>(std::move(text));
  } else {
    result.error = std::move(text);
  }
  return result;
}

media::HlsResult RemoteHlsPipeline::Playlist(Wait wait) { return Call(kPlaylist, 0, wait); }
media::HlsResult RemoteHlsPipeline::Init(Wait wait) { return Call(kInit, 0, wait); }
media::HlsResult RemoteHlsPipeline::Segment(int n, Wait wait) {
  // Refused here, as the cast to U32 would turn -1 into 4294967295.
  if (n < 0) {
    media::HlsResult r;
    r.error = "没有这个视频分段";
    return r;
  }
  return Call(kSegment, n, wait);
}

void RemoteHlsPipeline::StartEarly() {
  if (!m_worker) return;
  Writer m(Msg::StartEarly, m_worker->NextId());
  m_worker->Send(m);
}

std::vector<double> RemoteHlsPipeline::SegmentStarts() {
  std::vector<double> starts;
  if (!m_worker) return starts;
  const std::uint64_t id = m_worker->NextId();
  Writer m(Msg::SegmentStarts, id);
  std::string reply;
  // Waits up to 10 s; any other outcome gives an empty list.
  if (m_worker->Call(m, id, &reply, Clock::now() + std::chrono::seconds(10), &m_cancelled) != Worker::Outcome::Reply)
    return starts;
  Reader r(reply);
  const std::uint32_t count = r.U32();
  // The count comes from the worker; the cap and the per-item check keep a bad count from making a
  // long or garbled list.
  for (std::uint32_t i = 0; r.ok() && i < count && i < 10'000'000; ++i) {
    const double s = r.F64();
    if (r.ok()) starts.push_back(s);
  }
  return starts;
}

void RemoteHlsPipeline::Cancel() {
  // Set before messaging, so a Call on another thread, polling this flag, stops within 100 ms.
  m_cancelled = true;
  if (!m_worker) return;
  Writer m(Msg::CancelPipeline, m_worker->NextId());
  m_worker->Send(m);
}

media::SubtitleParse RemoteParseSubtitleFile(std::string_view bytes, const std::string& name, double fps) {
  media::SubtitleParse result;
  WorkerHandle w = ThePool().Take(&result.error);
  // No Bind: the file's bytes travel in the request, and any read the worker asks for gets the
  // no-file error.
  if (!w) return result;
  w->SetCpuBudget(ThePool().Settings().subtitleCpuSeconds);
  const std::uint64_t id = w->NextId();
  Writer m(Msg::ParseSubtitles, id);
  m.Str(bytes).Str(name).F64(fps);
  std::string reply;
  // Bounded by 2 minutes and the CPU budget; there is no cancel.
  const Worker::Outcome o = w->Call(m, id, &reply, Clock::now() + std::chrono::minutes(2), nullptr);
  if (o != Worker::Outcome::Reply) {
    result.error = ReplyError(*w, o);
    return result;
  }
  Reader r(reply);
  result.ok = r.U8() != 0;
  result.format = r.Str();
  result.charset = r.Str();
  result.cues = r.Cues();
  result.error = r.Str();
  // A reply that does not decode gives only kCrashed.
  if (!r.ok()) return media::SubtitleParse{false, {}, {}, {}, kCrashed};
  return result;
}

media::EmbeddedCues RemoteCuesOfEmbeddedTrack(media::ByteSource& source, int stream, double from, double to, bool hls,
                                              const std::atomic<bool>& cancel) {
  media::EmbeddedCues result;
  WorkerHandle w = ThePool().Take(&result.error);
  if (!w) return result;
  // No shared owner: the caller holds `source` for the call, and w is released at return, which
  // kills the worker and joins its read thread when it is the last handle.
  w->Bind(&source, nullptr);
  w->SetCpuBudget(ThePool().Settings().subtitleCpuSeconds);
  const std::uint64_t id = w->NextId();
  Writer m(Msg::EmbeddedCues, id);
  m.I64(stream).F64(from).F64(to).U8(hls);
  std::string reply;
  // As in RemoteProbe there is no deadline: cancel, the worker's end or the CPU budget stop the
  // wait.
  const Worker::Outcome o = w->Call(m, id, &reply, Clock::time_point::max(), &cancel);
  if (o != Worker::Outcome::Reply) {
    result.error = ReplyError(*w, o);
    return result;
  }
  // Reply: U8 ok, the cues, readUntil, U8 ended, then the error string.
  Reader r(reply);
  result.ok = r.U8() != 0;
  result.cues = r.Cues();
  result.readUntil = r.F64();
  result.ended = r.U8() != 0;
  result.error = r.Str();
  if (!r.ok()) return media::EmbeddedCues{false, {}, 0, false, kCrashed};
  return result;
}

}  // namespace lz::mediaworker
