/*
 * Runs blocking name lookups on pool threads and queues each answer back to the receiver's thread.
 */
#include "qt/qt_network.h"

#include <utility>

#include <QMetaObject>

namespace plx::qt {

void QtNetwork::resolve(const std::string& host, std::uint16_t port, Resolved done) {
  pool_.start([this, host, port, done = std::move(done)] {
    using tcp = asio::ip::tcp;
    // Local to this lookup, so the worker thread never touches the io_context the sockets use.
    asio::io_context lookup;
    tcp::resolver resolver(lookup);
    std::error_code ec;
    const tcp::resolver::results_type results =
        resolver.resolve(tcp::v4(), host, std::to_string(port), tcp::resolver::numeric_service, ec);
    QMetaObject::invokeMethod(
        &receiver_, [done, ec, results] { done(ec, results); }, Qt::QueuedConnection);
  });
}

}  // namespace plx::qt
