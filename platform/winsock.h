// The TCP socket component, with the members and events the control uses.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/value.h"

namespace plx {

// Member identifiers of the socket component's dispatch interface.
namespace winsock_id {
inline constexpr std::int32_t RemotePort = 1;
inline constexpr std::int32_t LocalPort = 2;
inline constexpr std::int32_t LocalIP = 6;
inline constexpr std::int32_t State = 8;
inline constexpr std::int32_t RemoteHost = 10;
inline constexpr std::int32_t Connect = 64;
inline constexpr std::int32_t Listen = 65;
inline constexpr std::int32_t Accept = 66;
inline constexpr std::int32_t SendData = 67;
inline constexpr std::int32_t GetData = 68;
inline constexpr std::int32_t Close = 70;
}  // namespace winsock_id

// The classic values of State.
namespace winsock_state {
inline constexpr std::int16_t Closed = 0;
inline constexpr std::int16_t Open = 1;
inline constexpr std::int16_t Listening = 2;
inline constexpr std::int16_t ConnectionPending = 3;
inline constexpr std::int16_t ResolvingHost = 4;
inline constexpr std::int16_t HostResolved = 5;
inline constexpr std::int16_t Connecting = 6;
inline constexpr std::int16_t Connected = 7;
inline constexpr std::int16_t Closing = 8;  // the peer has closed its end
inline constexpr std::int16_t Error = 9;
}  // namespace winsock_state

// The arguments of the socket's Error event. CancelDisplay is passed by reference.
struct SocketError {
  std::int16_t Number = 0;
  String Description;
  std::int32_t Scode = 0;
  String Source;
  String HelpFile;
  std::int32_t HelpContext = 0;
  bool CancelDisplay = false;
};

// What the socket raises, always from the loop, never from inside a call on the socket.
struct WinsockEvents {
  std::function<void(std::int32_t requestID)> ConnectionRequest;
  std::function<void()> Connect;
  std::function<void(std::int32_t bytesTotal)> DataArrival;
  std::function<void(SocketError& error)> Error;
  std::function<void()> Close;  // the peer closed the connection
};

// Every call may throw Error when it cannot be performed in the socket's state.
class Winsock {
 public:
  virtual ~Winsock() = default;

  virtual String LocalIP() = 0;
  virtual void set_LocalPort(std::int32_t port) = 0;
  virtual void Listen() = 0;
  virtual std::int16_t State() = 0;
  virtual void Close() = 0;
  // Makes this socket the connected end of the pending connection `requestID`.
  virtual void Accept(std::int32_t requestID) = 0;
  // All data that has arrived and not been taken yet, as text.
  virtual String GetData() = 0;
  // Queues the text for sending and returns at once.
  virtual void SendData(const String& data) = 0;
  virtual void set_RemoteHost(const String& host) = 0;
  virtual void set_RemotePort(std::int32_t port) = 0;
  virtual void Connect() = 0;
};

}  // namespace plx
