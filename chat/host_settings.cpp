/*
 * Reads and writes the chat program's own settings as a small TOML file beside its form. One table
 * pairs each text key with a member of ChatSettings, and reader and writer both walk it, so they
 * agree on the keys; the contacts, being a list, are handled apart in both. The reader is strict:
 * an unknown key or a value of the wrong type throws an Error that starts with the file's name.
 */
#include "chat/host_settings.h"

#include <filesystem>
#include <sstream>

#include <toml++/toml.h>

#include "container/file_io.h"
#include "platform/error.h"
#include "platform/text.h"

namespace plx::chat {
namespace {

constexpr std::size_t kLimit = 64 * 1024;
constexpr std::int32_t kInvalidFormat = 321;

struct Key {
  const char* name;
  // A pointer to member, so that one loop can reach whichever setting a key names; a new text
  // setting needs just a new row in kKeys.
  std::string ChatSettings::*field;
};
constexpr Key kKeys[] = {{"local_ip", &ChatSettings::local_ip},
                         {"ca_file", &ChatSettings::ca_file},
                         {"smtp_user", &ChatSettings::smtp_user},
                         {"login", &ChatSettings::login},
                         {"token_command", &ChatSettings::token_command},
                         {"smtp_token_command", &ChatSettings::smtp_token_command}};

Error invalid(const std::string& file, const std::string& what) {
  return Error(kInvalidFormat, from_utf8(file + ": " + what));
}

// `contacts = ["ann@example.org", ...]`: the senders a wait lets in without asking.
void read_contacts(const std::string& file, const toml::node& value,
                   std::vector<std::string>& into) {
  const toml::array* list = value.as_array();
  if (list == nullptr) throw invalid(file, "\"contacts\" must be a list of addresses");
  // A list in the file replaces contacts already in `into`, so `contacts = []` empties them.
  into.clear();
  for (const toml::node& item : *list) {
    const auto* address = item.as_string();
    if (address == nullptr) throw invalid(file, "\"contacts\" must be a list of addresses");
    into.push_back(address->get());
  }
}

}  // namespace

std::string host_settings_file(const std::string& form_file) {
  std::filesystem::path p(form_file);
  // Only the last extension is replaced, so a form named `chat` without one becomes chat.host.toml
  // as well.
  p.replace_extension(".host.toml");
  return p.string();
}

void read_host_settings(const std::string& file, ChatSettings& into) {
  if (!std::filesystem::exists(file)) return;
  const std::string text = read_whole_file(file, kLimit);
  toml::table table;
  try {
    table = toml::parse(text, file);
  } catch (const toml::parse_error& e) {
    throw invalid(file + ":" + std::to_string(e.source().begin.line), std::string(e.description()));
  }
  for (const auto& [key, value] : table) {
    if (key.str() == "contacts") {
      read_contacts(file, value, into.contacts);
      continue;
    }
    const Key* known = nullptr;
    for (const Key& k : kKeys) {
      if (key.str() == k.name) known = &k;
    }
    // A key such as `password` ends here too, since it has no row in kKeys.
    if (known == nullptr) throw invalid(file, "unknown key \"" + std::string(key.str()) + "\"");
    const auto* text_value = value.as_string();
    if (text_value == nullptr)
      throw invalid(file, "\"" + std::string(key.str()) + "\" must be a text");
    into.*(known->field) = text_value->get();
  }
}

void write_host_settings(const std::string& file, const ChatSettings& s) {
  toml::table table;
  for (const Key& k : kKeys) {
    // An empty setting is left out, so reading the file back leaves that member as the caller had
    // it.
    if (!(s.*(k.field)).empty()) table.insert(k.name, s.*(k.field));
  }
  if (!s.contacts.empty()) {
    toml::array contacts;
    for (const std::string& c : s.contacts) contacts.push_back(c);
    table.insert("contacts", std::move(contacts));
  }
  std::ostringstream out;
  out << "# parlix-chat's own settings, beside its form; never a password\n" << table << "\n";
  write_file_atomically(file, out.str());
}

}  // namespace plx::chat
