/*
 * Races connections to several endpoints and reports the first that completes a secure handshake.
 * Each try goes from next() to connected() to handshaken(), and a failure at either stage goes to
 * failed(), which starts the next endpoint or, when none is left and none is running, ends the
 * race. The winner, the last failure and the deadline all end in finish(), which calls the
 * handler. Once over_ is set, late callbacks do nothing.
 */
#include "net/happy_eyeballs.h"

#include <utility>

#include <asio/error.hpp>

#include "link/link_error.h"

namespace plx {

HappyEyeballs::HappyEyeballs(asio::io_context& io, std::vector<tcp::endpoint> endpoints,
                             std::shared_ptr<const LinkKey> key, Done done)
    : io_(io),
      endpoints_(interleave(endpoints)),
      key_(std::move(key)),
      done_(std::move(done)),
      next_timer_(io),
      deadline_(io) {}

std::shared_ptr<HappyEyeballs> HappyEyeballs::start(asio::io_context& io,
                                                    std::vector<tcp::endpoint> endpoints,
                                                    std::shared_ptr<const LinkKey> key, Done done) {
  // The timers are started here and not in the constructor, because weak_from_this() is empty
  // until a shared_ptr owns the object. The callbacks hold only weak pointers, so the caller must
  // keep the returned one for the race to go on.
  std::shared_ptr<HappyEyeballs> h(
      new HappyEyeballs(io, std::move(endpoints), std::move(key), std::move(done)));
  // There is at most one try per endpoint, so with this room reserved a push_back never moves the
  // others.
  h->tries_.reserve(h->endpoints_.size());
  h->deadline_.expires_after(kDeadline);
  h->deadline_.async_wait([weak = h->weak_from_this()](const std::error_code& ec) {
    const auto self = weak.lock();
    if (ec || !self || self->over_) return;
    for (std::size_t i = 0; i < self->tries_.size(); ++i) {
      // Marked before finish(), which would otherwise list these tries as aborted and not as timed
      // out.
      if (!self->tries_[i].failed) self->tries_[i].failed = asio::error::timed_out;
    }
    self->finish(nullptr, asio::error::timed_out);
  });
  h->next();
  return h;
}

std::vector<asio::ip::tcp::endpoint> HappyEyeballs::interleave(
    const std::vector<tcp::endpoint>& endpoints) {
  std::vector<tcp::endpoint> v6, v4, out;
  for (const tcp::endpoint& e : endpoints) (e.address().is_v6() ? v6 : v4).push_back(e);
  // When one family runs out the other continues alone: the input 4a, 4b, 4c, 6a becomes 6a, 4a,
  // 4b, 4c.
  for (std::size_t i = 0; i < v6.size() || i < v4.size(); ++i) {
    if (i < v6.size()) out.push_back(v6[i]);
    if (i < v4.size()) out.push_back(v4[i]);
  }
  return out;
}

void HappyEyeballs::next() {
  if (over_ || tries_.size() == endpoints_.size()) return;
  // Callbacks carry this index, which stays valid because tries are never removed.
  const std::size_t index = tries_.size();
  tries_.push_back(
      {endpoints_[index], std::make_shared<SocketConnection>(tcp::socket(io_)), {}, {}});
  Try& t = tries_.back();
  t.connection->socket.async_connect(t.endpoint,
                                     [weak = weak_from_this(), index](const std::error_code& ec) {
                                       if (const auto self = weak.lock(); self && !self->over_)
                                         self->connected(index, ec);
                                     });
  next_timer_.expires_after(kAttemptDelay);
  next_timer_.async_wait([weak = weak_from_this()](const std::error_code& ec) {
    if (const auto self = weak.lock(); !ec && self && !self->over_) self->next();
  });
}

void HappyEyeballs::connected(std::size_t index, const std::error_code& ec) {
  if (ec) return failed(index, ec);
  Try& t = tries_[index];
  // The connection passes from the try to its setup, so a running try holds one or the other and
  // stop_all() has to look at both.
  t.setup = LinkSetup::connect(
      std::exchange(t.connection, nullptr), key_,
      [weak = weak_from_this(), index](LinkSetup::Outcome outcome, const std::error_code& e) {
        if (const auto self = weak.lock(); self && !self->over_)
          self->handshaken(index, outcome, e);
      });
}

void HappyEyeballs::handshaken(std::size_t index, LinkSetup::Outcome outcome,
                               const std::error_code& ec) {
  if (outcome != LinkSetup::Outcome::secure) {
    // An outcome other than secure is a failure even when it comes without an error code, so one
    // is supplied.
    return failed(index, ec ? ec : make_error_code(LinkError::handshake_failed));
  }
  // The connection is taken out and the setup dropped before finish(), since stop_all() would
  // cancel a setup still held here and the winner with it.
  const std::shared_ptr<SocketConnection> winner = tries_[index].setup->connection();
  tries_[index].setup.reset();
  // This is a set optional holding "no error": left unset, finish() would report the winner as
  // aborted.
  tries_[index].failed = std::error_code();
  finish(winner, {});
}

void HappyEyeballs::failed(std::size_t index, const std::error_code& ec) {
  Try& t = tries_[index];
  t.failed = ec;
  t.connection.reset();
  t.setup.reset();
  // If A starts at 0 ms and B at 250 ms, and A fails at 300 ms, C starts at 300 ms and not at 500
  // ms, while B goes on.
  if (tries_.size() < endpoints_.size()) {
    // The next place is tried at once.
    next_timer_.cancel();
    return next();
  }
  for (const Try& other : tries_) {
    if (!other.failed) return;  // still under way
  }
  // Every place failed: the failure of the first place tried is reported.
  finish(nullptr, *tries_.front().failed);
}

void HappyEyeballs::stop_all() {
  next_timer_.cancel();
  deadline_.cancel();
  for (Try& t : tries_) {
    std::error_code ignored;
    if (t.connection) t.connection->socket.close(ignored);
    if (t.setup) t.setup->cancel();
    t.connection.reset();
    t.setup.reset();
  }
}

void HappyEyeballs::finish(std::shared_ptr<SocketConnection> winner, std::error_code error) {
  // Set before anything is closed, so that handlers woken by the closing see that the race is
  // over.
  over_ = true;
  stop_all();
  std::vector<Attempt> attempts;
  for (const Try& t : tries_) {
    // One still under way when another won, or when the deadline came, was given up.
    attempts.push_back({t.endpoint, t.failed.value_or(asio::error::operation_aborted)});
  }
  for (std::size_t i = tries_.size(); i < endpoints_.size(); ++i) {
    attempts.push_back({endpoints_[i], asio::error::operation_aborted});
  }
  // Moved out first, so that the object no longer holds the handler, or what it captured, when it
  // runs.
  Done done = std::move(done_);
  key_.reset();
  if (done) done(std::move(winner), attempts, error);
}

void HappyEyeballs::cancel() {
  // Does nothing after finish() or an earlier cancel(). Otherwise the handler is dropped without
  // being called.
  if (over_) return;
  over_ = true;
  done_ = nullptr;
  key_.reset();
  stop_all();
}

}  // namespace plx
