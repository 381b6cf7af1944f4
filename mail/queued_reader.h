// What the POP3 and IMAP readers share: the properties, and the queue of requests that
// checkmail and getmessage fill, served one at a time from the loop by the reader's pump.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include <asio/io_context.hpp>

#include "mail/login_pacer.h"
#include "mail/posted_pump.h"
#include "platform/pouchly.h"

namespace plx {

class QueuedReader : public Pouchly {
 public:
  QueuedReader(const QueuedReader&) = delete;
  QueuedReader& operator=(const QueuedReader&) = delete;

  void set_popserver(const String& server) final { server_ = server; }
  void set_password(const String& password) final { password_ = password; }
  void set_username(const String& username) final { username_ = username; }
  void checkmail() final;
  void getmessage(std::int16_t number) final;

 protected:
  // The properties as they were at the call: a session it opens uses them.
  struct Request {
    bool check = false;
    std::int16_t number = 0;  // of getmessage
    String server, username, password;
  };

  QueuedReader(asio::io_context& io, PouchlyEvents events);
  ~QueuedReader() override = default;

  // Serves the queue as far as it can; run from the loop, never from inside a call.
  virtual void pump() = 0;
  void post_pump() { pump_.post(); }
  // Expires with the reader: handlers check it before touching the reader.
  std::weak_ptr<int> alive_token() const { return pump_.alive_token(); }
  // Raises a status text; false when the handler destroyed the reader.
  bool report(const std::string& text);
  // The pacer's time.
  static LoginPacer::Instant steady_now();

  asio::io_context& io_;
  PouchlyEvents events_;
  std::deque<Request> queue_;

 private:
  String server_, username_, password_;
  PostedPump pump_;
};

}  // namespace plx
