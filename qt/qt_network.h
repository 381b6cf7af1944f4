// What the sockets of one Qt component factory share: asio's sockets, addresses and error
// codes as plain system calls (asio's io_context lends them and is never run: every wait is
// a QSocketNotifier or QTimer on Qt's loop), and name lookups on threads of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include <QObject>
#include <QThreadPool>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace plx::qt {

class QtNetwork {
 public:
  using Resolved = std::function<void(const std::error_code& ec,
                                      const asio::ip::tcp::resolver::results_type& results)>;

  QtNetwork() = default;
  // Ends what it keeps, then waits for the lookups that are still running; their answers are
  // dropped.
  ~QtNetwork() = default;
  QtNetwork(const QtNetwork&) = delete;
  QtNetwork& operator=(const QtNetwork&) = delete;

  // What the sockets are made on; never run.
  asio::io_context& io() { return io_; }

  // Looks `host` up as asio's resolver does for a socket (its IPv4 addresses, the port as a
  // number), on a thread of its own, and calls `done` with the same error codes, from Qt's
  // loop on the thread this object lives on.
  void resolve(const std::string& host, std::uint16_t port, Resolved done);

  // Keeps `object` until release(object) or the end of this network, whichever comes first:
  // for what outlives the socket that made it (a connection that still writes after Close),
  // and must end while the sockets' io_context is still there.
  void keep(std::shared_ptr<void> object) {
    const void* key = object.get();
    kept_.emplace(key, std::move(object));
  }
  void release(const void* object) { kept_.erase(object); }

 private:
  asio::io_context io_;
  QObject receiver_;  // where answers are delivered; gone after the pool has finished
  QThreadPool pool_;
  std::map<const void*, std::shared_ptr<void>> kept_;
};

}  // namespace plx::qt
