// The mail sender component: sends one message through an SMTP server.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/value.h"

namespace plx {

// Member identifiers of the mail sender's dispatch interface.
namespace envolt_id {
inline constexpr std::int32_t messagetext = 0x68030000;
inline constexpr std::int32_t smtpserver = 0x68030001;
inline constexpr std::int32_t toaddress = 0x68030002;
inline constexpr std::int32_t fromaddress = 0x68030003;
inline constexpr std::int32_t sendmail = 0x60030012;
}  // namespace envolt_id

// The status text the sender reports once a message has gone out.
inline constexpr char16_t kEmailSent[] = u"EMAIL SENT";

struct EnvoltEvents {
  std::function<void(const String& statusinfo)> statuschange;
};

// Properties are set, never read back. Every call may throw Error.
class Envolt {
 public:
  virtual ~Envolt() = default;

  virtual void set_fromaddress(const String& address) = 0;
  virtual void set_smtpserver(const String& server) = 0;
  virtual void set_toaddress(const String& address) = 0;
  virtual void set_messagetext(const String& text) = 0;
  // Starts sending; progress, the final kEmailSent and failures arrive as statuschange.
  virtual void sendmail() = 0;
};

}  // namespace plx
