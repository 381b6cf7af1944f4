// The TCP socket component, with the members and events the control uses.
#pragma once

#include <cstddef>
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

// What a socket holds unsent at most unless its host sets another limit: generous for any
// chat, small enough that a peer that never reads costs no more.
inline constexpr std::size_t kDefaultSendLimit = 64 << 20;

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

// Numbers of the errors that a call throws when it cannot be performed.
namespace winsock_error {
inline constexpr std::int32_t kInvalidPropertyValue = 380;
inline constexpr std::int32_t kWrongState = 40006;
inline constexpr std::int32_t kInvalidArgument = 40014;
// SendData of a text that would leave more unsent than the socket may hold.
inline constexpr std::int32_t kNotReading = 10055;
// The description of kNotReading: bytes pile up when the peer takes none of them.
inline constexpr char16_t kNotReadingText[] =
    u"The other side is not reading: more would wait to be sent than the socket may hold";
// The Error event's number for a failure of the system that has no number of its own.
inline constexpr std::int16_t kNetworkFailure = 10050;
}  // namespace winsock_error

// What the socket raises. Rules of every implementation (and of the fake in testing/):
// - events come from the loop, never from inside a call on the socket;
// - a handler may call the socket, and may destroy it: a destroyed socket raises nothing more;
// - a handler that throws: the exception leaves the loop (out of the loop's run), and the
//   socket goes on as if the handler had returned: it still listens, reads, stays connected.
//   A request whose ConnectionRequest handler threw is closed unless it was accepted.
struct WinsockEvents {
  // Raised only while State is 2. During the handler `requestID` is pending on this socket.
  std::function<void(std::int32_t requestID)> ConnectionRequest;
  std::function<void()> Connect;                             // State was 6 and is 7
  std::function<void(std::int32_t bytesTotal)> DataArrival;  // State is 7
  std::function<void(SocketError& error)> Error;             // State is 9
  std::function<void()> Close;  // the peer closed the connection: State was 7 and is 8
};

// A call that cannot be performed throws Error and leaves State as it was; the number and the
// rule of each member are given with it. Close, State, LocalIP and the setters of RemoteHost
// and LocalPort/RemotePort (within their range) work in every State; a setting counts at the
// next Listen or Connect. Trouble that comes later (a refused connection, a broken one)
// arrives as the Error event.
class Winsock {
 public:
  virtual ~Winsock() = default;

  virtual String LocalIP() = 0;
  // 380 outside 0 to 65535.
  virtual void set_LocalPort(std::int32_t port) = 0;
  // 40006 unless State is 0. Then State is 2.
  virtual void Listen() = 0;
  virtual std::int16_t State() = 0;
  // Ends whatever the socket does; State is 0 and data not taken is dropped.
  virtual void Close() = 0;
  // Makes this socket the connected end of the pending connection `requestID`; State is 7.
  // 40006 unless State is 0 (Close the listener first, inside the handler);
  // 40014 unless `requestID` is pending: raised by this socket, its handler still running.
  virtual void Accept(std::int32_t requestID) = 0;
  // All data that has arrived and not been taken yet, as text. 40006 unless State is 7 or 8.
  virtual String GetData() = 0;
  // Queues the text for sending and returns at once. 40006 unless State is 7. 10055 with
  // kNotReadingText when the text's UTF-8 (utf8_size) and what the system has not taken yet
  // of the texts before would be more than the socket's send limit; nothing of it is queued.
  virtual void SendData(const String& data) = 0;
  virtual void set_RemoteHost(const String& host) = 0;
  // 380 outside 0 to 65535.
  virtual void set_RemotePort(std::int32_t port) = 0;
  // Starts connecting to RemoteHost:RemotePort; State is 4 (resolving a name) or 6, and the
  // Connect event follows, or Error. 40006 unless State is 0; 40014 when RemoteHost is empty
  // or RemotePort is 0.
  virtual void Connect() = 0;
};

}  // namespace plx
