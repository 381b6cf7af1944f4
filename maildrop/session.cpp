#include "maildrop/session.h"

namespace plx::maildrop {

bool is_loopback_text(std::string_view address) {
  if (address == "::1") return true;
  if (address.substr(0, 7) == "::ffff:") address.remove_prefix(7);
  return address.substr(0, 4) == "127.";
}

}  // namespace plx::maildrop
