/*
 * Runs a drop on its own thread; the test reaches the loop through posted tasks. The work guard
 * keeps the loop running while it is idle.
 */
#include "testing/maildrop/running_drop.h"

#include <future>

#include <asio/post.hpp>

namespace plx::maildrop::test {

RunningDrop::RunningDrop(Options options)
    : drop_(std::make_unique<MailDrop>(io_, std::move(options))), work_(io_.get_executor()) {
  drop_->add_user("bob", "secret");
  thread_ = std::thread([this] { io_.run(); });
}

RunningDrop::~RunningDrop() {
  asio::post(io_, [this] { drop_->stop(); });
  work_.reset();
  thread_.join();
}

void RunningDrop::on_loop(const std::function<void()>& task) {
  std::promise<void> done;
  asio::post(io_, [&] {
    try {
      task();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  // Waiting keeps the captured references valid. Called on the loop's own thread, this would wait
  // forever.
  done.get_future().get();
}

Options test_options() {
  Options o;
  o.smtps_port = 0;
  o.pop3s_port = 0;
  o.host_name = "drop.test";
  return o;
}

}  // namespace plx::maildrop::test
