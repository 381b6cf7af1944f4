#include "mail/queued_reader.h"

#include <chrono>
#include <utility>

#include "platform/text.h"

namespace plx {

QueuedReader::QueuedReader(asio::io_context& io, PouchlyEvents events)
    : io_(io), events_(std::move(events)), pump_(io, [this] { pump(); }) {}

void QueuedReader::checkmail() {
  queue_.push_back({true, 0, server_, username_, password_});
  post_pump();
}

void QueuedReader::getmessage(std::int16_t number) {
  queue_.push_back({false, number, server_, username_, password_});
  post_pump();
}

bool QueuedReader::report(const std::string& text) {
  const std::weak_ptr<int> alive = alive_token();
  if (events_.statuschange) {
    auto handler = events_.statuschange;
    handler(from_utf8(text));
  }
  return !alive.expired();
}

LoginPacer::Instant QueuedReader::steady_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace plx
