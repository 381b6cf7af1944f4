/*
 * Runs posted jobs in turn on one thread, with the queue and the stop flag shared under a mutex.
 */
#include "net/blocking_worker.h"

#include <utility>

namespace plx {

BlockingWorker::BlockingWorker() : thread_([this] { run(); }) {}

BlockingWorker::~BlockingWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_one();
  thread_.join();
}

void BlockingWorker::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  changed_.notify_one();
}

void BlockingWorker::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    // Empty here means stopping: jobs still queued at destruction run first.
    if (jobs_.empty()) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    // Unlocked while the job runs, so that post() need not wait for it.
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
}

}  // namespace plx
