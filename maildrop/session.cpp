/*
 * Runs the login steps and the blocking work that mail dialogues share. A login first meets
 * hold_login, which may park it with a time to wait. When it is not parked, or its wait is over,
 * hand_out_check turns it into Work, perform runs that on a worker, and login_failed reports a
 * refusal to the brake.
 */
#include "maildrop/session.h"

#include "maildrop/login_brake.h"
#include "maildrop/mail_store.h"
#include "maildrop/user_table.h"

namespace plx::maildrop {

bool is_loopback_text(std::string_view address) {
  if (address == "::1") return true;
  if (address.substr(0, 7) == "::ffff:") address.remove_prefix(7);
  return address.substr(0, 4) == "127.";
}

bool hold_login(const SessionSettings& settings, std::string_view user, std::string_view password,
                std::optional<HeldLogin>& held, Output& out) {
  if (settings.login_brake == nullptr) return false;
  const std::chrono::milliseconds wait = settings.login_brake->wait(settings.client);
  if (wait <= std::chrono::milliseconds(0)) return false;
  held = HeldLogin{std::string(user), std::string(password)};
  out.then = Output::Then::Wait;
  out.wait = wait;
  return true;
}

WorkResult perform(const Work& work, MailStore& store) {
  // Nothing may escape: this runs on a worker, where an exception would end the process.
  try {
    if (const auto* check = std::get_if<PasswordCheck>(&work)) {
      return {password_matches(check->password, check->hash), {}};
    }
    const Delivery& delivery = std::get<Delivery>(work);
    store.deliver(delivery.users, delivery.message);
    return {true, {}};
  } catch (const std::exception& e) {
    return {false, e.what()};
  }
}

bool hand_out_check(const UserTable& users, std::string_view user, std::string_view password,
                    Output& out) {
  out.then = Output::Then::Work;
  out.work = PasswordCheck{std::string(password), users.hash_to_check(user)};
  // Known only to the caller, who must combine it with the result of the check: neither alone
  // admits a login.
  return valid_user_name(user) && users.exists(user);
}

void login_failed(const SessionSettings& settings) {
  if (settings.login_brake != nullptr) settings.login_brake->failed(settings.client);
}

}  // namespace plx::maildrop
