#include "chat/host_settings.h"

#include <cstdlib>
#include <filesystem>
#include <span>
#include <sstream>

#include <toml++/toml.h>

#include "container/file_io.h"
#include "hostio/secret.h"
#include "platform/error.h"
#include "platform/text.h"

namespace plx::chat {
namespace {

constexpr std::size_t kLimit = 64 * 1024;
constexpr std::int32_t kInvalidFormat = 321;

struct Key {
  const char* name;
  std::string ChatSettings::*field;
  bool command;  // a program to run: the file must be its owner's alone
};
// The older chat.host.toml holds the first six.
constexpr Key kKeys[] = {{"local_ip", &ChatSettings::local_ip, false},
                         {"ca_file", &ChatSettings::ca_file, false},
                         {"smtp_user", &ChatSettings::smtp_user, false},
                         {"login", &ChatSettings::login, false},
                         {"token_command", &ChatSettings::token_command, true},
                         {"smtp_token_command", &ChatSettings::smtp_token_command, true},
                         {"pop", &ChatSettings::pop, false},
                         {"user", &ChatSettings::user, false},
                         {"smtp", &ChatSettings::smtp, false},
                         {"from", &ChatSettings::from, false},
                         {"identity", &ChatSettings::identity, false},
                         {"password_command", &ChatSettings::password_command, true},
                         {"smtp_password_command", &ChatSettings::smtp_password_command, true}};
constexpr std::span<const Key> kHostKeys(kKeys, 6);
constexpr char kContacts[] = "contacts";

Error invalid(const std::string& file, const std::string& what) {
  return Error(kInvalidFormat, from_utf8(file + ": " + what));
}

void read_keys(const std::string& file, std::span<const Key> keys, bool contacts,
               ChatSettings& into) {
  if (!std::filesystem::exists(file)) return;
  const std::string text = read_whole_file(file, kLimit);
  toml::table table;
  try {
    table = toml::parse(text, file);
  } catch (const toml::parse_error& e) {
    throw invalid(file + ":" + std::to_string(e.source().begin.line), std::string(e.description()));
  }
  ChatSettings read;
  bool holds_command = false;
  for (const auto& [key, value] : table) {
    const std::string name(key.str());
    if (name.find("password") != std::string::npos && name.find("_command") == std::string::npos) {
      throw invalid(file, "\"" + name +
                              "\": a password is never kept here; password_command names a "
                              "command that prints it");
    }
    if (contacts && name == kContacts) {
      const auto* list = value.as_array();
      if (list == nullptr) throw invalid(file, "\"contacts\" must be a list of addresses");
      for (const auto& address : *list) {
        const auto* text_value = address.as_string();
        if (text_value == nullptr) throw invalid(file, "\"contacts\" must be a list of addresses");
        read.contacts.push_back(text_value->get());
      }
      continue;
    }
    const Key* known = nullptr;
    for (const Key& k : keys) {
      if (name == k.name) known = &k;
    }
    if (known == nullptr) throw invalid(file, "unknown key \"" + name + "\"");
    const auto* text_value = value.as_string();
    if (text_value == nullptr) throw invalid(file, "\"" + name + "\" must be a text");
    read.*(known->field) = text_value->get();
    holds_command = holds_command || known->command;
  }
  // Whoever may change the file may run what they like as its owner; whoever may read it learns
  // where the secrets come from.
  if (holds_command && hostio::open_to_others(file)) {
    throw invalid(file,
                  "it names a command and can be read or changed by others: make it yours "
                  "alone with chmod 600 " +
                      file);
  }
  for (const Key& k : keys) {
    if (!(read.*(k.field)).empty()) into.*(k.field) = read.*(k.field);
  }
  if (!read.contacts.empty()) into.contacts = read.contacts;
}

}  // namespace

std::string account_file(const std::string& profile) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  const std::string config = xdg != nullptr && *xdg == '/'
                                 ? std::string(xdg)
                                 : std::string(home != nullptr ? home : ".") + "/.config";
  return config + "/parlix/profiles/" + profile + ".toml";
}

void read_account_file(const std::string& file, ChatSettings& into) {
  read_keys(file, kKeys, true, into);
}

void write_account_file(const std::string& file, const ChatSettings& s) {
  toml::table table;
  for (const Key& k : kKeys) {
    if (!(s.*(k.field)).empty()) table.insert(k.name, s.*(k.field));
  }
  if (!s.contacts.empty()) {
    toml::array contacts;
    for (const std::string& address : s.contacts) contacts.push_back(address);
    table.insert(kContacts, contacts);
  }
  std::ostringstream out;
  out << "# parlix-chat's settings of one person; never a password\n" << table << "\n";
  write_file_atomically(file, out.str(), 0600);
}

std::string host_settings_file(const std::string& form_file) {
  std::filesystem::path p(form_file);
  p.replace_extension(".host.toml");
  return p.string();
}

void read_host_settings(const std::string& file, ChatSettings& into) {
  read_keys(file, kHostKeys, false, into);
}

}  // namespace plx::chat
