// The socket component's error numbers and texts. The table of which failure comes how is at
// the top of components/tcp_socket.h.
#pragma once

#include <cstdint>
#include <system_error>

#include "platform/error.h"
#include "platform/winsock.h"

namespace plx::socket_error {

// Failures of a call (thrown as Error).
inline constexpr std::int32_t kInvalidPropertyValue = winsock_error::kInvalidPropertyValue;
inline constexpr std::int32_t kWrongState = winsock_error::kWrongState;
inline constexpr std::int32_t kInvalidArgument = winsock_error::kInvalidArgument;

// Failures of the system, thrown by Listen or raised as the Error event. They all fit the
// 16-bit Number of the event.
inline constexpr std::int16_t kPermissionDenied = 10013;
inline constexpr std::int16_t kAddressInUse = 10048;
inline constexpr std::int16_t kNetworkFailure = winsock_error::kNetworkFailure;
inline constexpr std::int16_t kNetworkUnreachable = 10051;
inline constexpr std::int16_t kConnectionAborted = 10053;
inline constexpr std::int16_t kConnectionReset = 10054;
inline constexpr std::int16_t kTimedOut = 10060;
inline constexpr std::int16_t kConnectionRefused = 10061;
inline constexpr std::int16_t kHostUnreachable = 10065;
inline constexpr std::int16_t kHostNotFound = 11001;
inline constexpr std::int16_t kHostNotFoundTryAgain = 11002;
inline constexpr std::int16_t kNameServerFailure = 11003;
// Failures of a secure link (link/link_security.h), raised as the Error event.
inline constexpr std::int16_t kNoLinkKey = 12001;
inline constexpr std::int16_t kLinkHandshakeFailed = 12002;
inline constexpr std::int16_t kLinkBroken = 12003;

// The Error event's arguments for a failure of the system: Number and Description from the
// table, Scode 0x800A0000 | Number, Source "Winsock". A failure not in the table is
// kNetworkFailure with the system's own text after "Network failure: ".
SocketError from_system(const std::error_code& ec);

// The same failure as a thrown Error, for the calls that report it at once.
Error to_error(const std::error_code& ec);

}  // namespace plx::socket_error
