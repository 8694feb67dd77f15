/*
 * Runs posted jobs on a fixed set of detached threads that share one FIFO queue. Post appends
 * under the mutex and wakes one waiting thread, and each thread loops forever, taking the oldest
 * job and running it outside the lock so the other threads can take jobs meanwhile.
 */
#include "media/WorkerPool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace lz::media::detail {

namespace {

class Pool {
 public:
  explicit Pool(int threads) {
    // Detached and never joined, so the Pool must outlive these threads.
    for (int i = 0; i < threads; ++i) std::thread([this] { Loop(); }).detach();
  }
  void Post(std::function<void()> job) {
    {
      std::lock_guard lock(m_mutex);
      m_jobs.push_back(std::move(job));
    }
    m_cv.notify_one();
  }

 private:
  void Loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return !m_jobs.empty(); });
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
      }
      job();
    }
  }
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_jobs;
};

}  // namespace

void PostWork(std::function<void()> job) {
  // Never destroyed: its threads may still be finishing a job while the process exits.
  static Pool* pool = new Pool(2);
  pool->Post(std::move(job));
}

}  // namespace lz::media::detail
