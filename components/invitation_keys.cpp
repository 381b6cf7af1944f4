#include "components/invitation_keys.h"

#include <utility>

#include "link/link_key_line.h"
#include "platform/error.h"
#include "platform/invitation.h"
#include "platform/text.h"

namespace plx {

KeyLineSender::KeyLineSender(std::unique_ptr<Envolt> sender, std::shared_ptr<LinkContext> link,
                             std::function<void(MessageKey)> mark_key)
    : sender_(std::move(sender)), link_(std::move(link)), mark_key_(std::move(mark_key)) {}

KeyLineSender::~KeyLineSender() = default;

void KeyLineSender::set_messagetext(const String& text) {
  sender_->set_messagetext(text);
  text_ = text;
  sender_has_key_ = false;
}

void KeyLineSender::sendmail() {
  const std::optional<String> address =
      link_->security == LinkSecurity::off ? std::nullopt : findcallerip(text_);
  if (!address || !nameable_in_key_line(*address)) {
    if (sender_has_key_) {
      sender_->set_messagetext(text_);
      sender_has_key_ = false;
    }
    return sender_->sendmail();
  }
  std::shared_ptr<const LinkKey> key = LinkKey::generate();
  std::string line;
  append_key_line(line, to_utf8(*address), *key);
  String text = text_;
  text.reserve(text.size() + 2 + line.size());
  text += u"\r\n";
  for (const char c : line) text.push_back(static_cast<char16_t>(c));
  wipe(line);
  try {
    sender_->set_messagetext(text);
    sender_has_key_ = true;
    wipe(text);
    link_->keys.offer(key);
    mark_key(link_->security == LinkSecurity::require ? MessageKey::NeverInClear
                                                      : MessageKey::MayGoInClear);
    sender_->sendmail();
    mark_key(MessageKey::None);
  } catch (...) {
    wipe(text);
    link_->keys.offer(nullptr);
    mark_key(MessageKey::None);
    throw;
  }
  // The sender took its copy at sendmail, so its property need not hold the key any longer.
  // The invitation is on its way: a sender that refuses this keeps the key line until the
  // next text, and the key stays offered.
  try {
    sender_->set_messagetext(text_);
    sender_has_key_ = false;
  } catch (const Error&) {
  }
}

PouchlyEvents noting_key_lines(PouchlyEvents events, std::shared_ptr<LinkContext> link) {
  auto handed_on = std::move(events.messageretrieved);
  events.messageretrieved = [handed_on = std::move(handed_on),
                             link = std::move(link)](const String& message) {
    std::optional<FoundKeyLine> found;
    if (link->security != LinkSecurity::off) found = find_key_line(message);
    if (!found) {
      if (handed_on) handed_on(message);
      return;
    }
    link->keys.note(found->address, std::move(found->key));
    String without = message.substr(0, found->begin) + message.substr(found->end);
    if (handed_on) handed_on(without);
  };
  return events;
}

}  // namespace plx
