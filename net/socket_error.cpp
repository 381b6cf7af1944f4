/*
 * Turns a system or link failure into the number and text that the program reports. from_system()
 * looks the code up in one table and fills in the event's arguments; to_error() takes its Number
 * and Description from that result, so a failure reads the same whether raised or thrown.
 */
#include "net/socket_error.h"

#include <asio/error.hpp>

#include "link/link_error.h"
#include "platform/text.h"

namespace plx::socket_error {
namespace {

struct Known {
  std::error_code code;
  std::int16_t number;
  const char16_t* description;
};

// Codes compare by category as well as value, so a link failure cannot match a system one that has
// the same value. A broken pipe shares its number and text with a reset, as both mean that the
// peer is gone.
const Known kKnown[] = {
    {asio::error::access_denied, kPermissionDenied, u"Permission denied for this port"},
    {asio::error::address_in_use, kAddressInUse, u"The port is already in use"},
    {asio::error::network_unreachable, kNetworkUnreachable,
     u"The network of the remote host cannot be reached"},
    {asio::error::connection_aborted, kConnectionAborted, u"The connection was aborted"},
    {asio::error::connection_reset, kConnectionReset, u"The remote host reset the connection"},
    {asio::error::broken_pipe, kConnectionReset, u"The remote host reset the connection"},
    {asio::error::timed_out, kTimedOut, u"The connection timed out"},
    {asio::error::connection_refused, kConnectionRefused,
     u"The remote host refused the connection"},
    {asio::error::host_unreachable, kHostUnreachable, u"There is no route to the remote host"},
    {asio::error::host_not_found, kHostNotFound, u"Host not found"},
    {asio::error::host_not_found_try_again, kHostNotFoundTryAgain,
     u"Host not found: the name server did not answer"},
    {asio::error::no_recovery, kNameServerFailure, u"Host not found: the name server failed"},
    {LinkError::no_key, kNoLinkKey,
     u"The invitation carries no key: the caller does not offer a secure link"},
    {LinkError::handshake_failed, kLinkHandshakeFailed,
     u"The secure link failed: the other side does not hold the key of the invitation"},
    {LinkError::broken_record, kLinkBroken,
     u"The secure link was broken: data arrived that failed its check"},
};

}  // namespace

SocketError from_system(const std::error_code& ec) {
  SocketError error;
  // Set before the search, so that a code without a row keeps them.
  error.Number = kNetworkFailure;
  error.Description = u"Network failure: " + from_utf8(ec.message());
  for (const Known& k : kKnown) {
    if (k.code == ec) {
      error.Number = k.number;
      error.Description = k.description;
      break;
    }
  }
  // The cast to 16 unsigned bits keeps a negative Number from spreading its sign over the upper
  // half. 10061 is 0x274D, which gives 0x800A274D, a negative value once it is signed.
  error.Scode = static_cast<std::int32_t>(0x800A0000u | static_cast<std::uint16_t>(error.Number));
  error.Source = u"Winsock";
  return error;
}

Error to_error(const std::error_code& ec) {
  SocketError error = from_system(ec);
  return Error(error.Number, std::move(error.Description));
}

}  // namespace plx::socket_error
