// One thread for calls that block (libminiupnpc's SSDP search and SOAP requests), so that they
// never hold up the loop. Jobs run one at a time, in the order posted; a job hands its result
// to the loop itself (asio::post), and checks there that whoever asked is still there.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace plx {

class BlockingWorker {
 public:
  BlockingWorker();
  // Runs the jobs still queued (a mapping's deletion among them), then joins: it waits for at
  // most the blocking calls of those jobs, each bounded by its library's time-outs.
  ~BlockingWorker();
  BlockingWorker(const BlockingWorker&) = delete;
  BlockingWorker& operator=(const BlockingWorker&) = delete;

  void post(std::function<void()> job);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace plx
