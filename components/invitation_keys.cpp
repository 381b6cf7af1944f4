#include "components/invitation_keys.h"

#include <utility>

#include <asio/ip/address.hpp>
#include <asio/post.hpp>

#include "link/link_key_line.h"
#include "mail/smtp_sender.h"
#include "net/candidate_addresses.h"
#include "platform/error.h"
#include "platform/invitation.h"
#include "platform/text.h"

namespace plx {
namespace {

// The chat port: the control listens on it right after sendmail.
constexpr std::uint16_t kChatPort = 4900;

bool ipv4_text(const String& address) {
  std::error_code ec;
  asio::ip::make_address_v4(to_utf8(address), ec);
  return !ec;
}

}  // namespace

KeyLineSender::KeyLineSender(std::unique_ptr<Envolt> sender, InvitationContext context,
                             std::function<void(const String&)> statuschange,
                             std::function<void(MessageKey)> mark_key)
    : sender_(std::move(sender)),
      context_(std::move(context)),
      statuschange_(std::move(statuschange)),
      mark_key_(std::move(mark_key)) {}

KeyLineSender::~KeyLineSender() = default;

void KeyLineSender::set_messagetext(const String& text) {
  sender_->set_messagetext(text);
  text_ = text;
  sender_has_key_ = false;
}

void KeyLineSender::sendmail() {
  const std::optional<String> address = findcallerip(text_);
  const bool invitation = address && !address->empty();
  Invitation inv{text_, address.value_or(String()), nullptr};
  if (invitation && context_.link->security != LinkSecurity::off &&
      nameable_in_key_line(*address)) {
    inv.key = LinkKey::generate();
  }
  ReachContext& reach = *context_.reach;
  if (!invitation || !reach.map_port) {
    try {
      if (inv.key) context_.link->keys.offer(inv.key);
      send(inv, std::nullopt);
    } catch (...) {
      if (inv.key) context_.link->keys.offer(nullptr);
      throw;
    }
    return;
  }
  // The key is offered now: the control's Listen comes right after this call.
  if (inv.key) context_.link->keys.offer(inv.key);
  const std::optional<DefaultRoute> route = default_route();
  if (!route || route->gateway.empty()) {
    MappingOutcome none;
    none.notes.push_back("this machine has no default route through a router to ask");
    send(inv, none);
    return;
  }
  if (!reach.upnp) reach.upnp = std::make_shared<BlockingWorker>();
  MappingRequest request{route->gateway,
                         choose_local_address(route->interface, up_ipv4_addresses()), kChatPort,
                         std::chrono::seconds(3600)};
  if (reach.offered) reach.offered->close();  // asked for an invitation no Listen took
  reach.offered = PortMapping::start(
      *context_.io, reach.upnp, std::move(request), MappingTimes{},
      [this, alive = std::weak_ptr<int>(alive_), inv](const MappingOutcome& outcome) {
        if (alive.expired()) return;
        try {
          send(inv, outcome);
        } catch (const Error& e) {
          if (statuschange_) statuschange_(e.description());
        }
      });
}

void KeyLineSender::send(const Invitation& inv, const std::optional<MappingOutcome>& mapping) {
  String text = inv.text;
  if (inv.address.empty()) {
    if (sender_has_key_) {
      sender_->set_messagetext(text_);
      sender_has_key_ = false;
    }
    return sender_->sendmail();
  }
  const String advertised = context_.advertised ? *context_.advertised : String();
  InvitationFacts facts;
  facts.mapping = mapping;
  facts.secure_link = inv.key != nullptr;
  facts.control_address = to_utf8(inv.address);
  facts.host_chose_address = !advertised.empty() && ipv4_text(advertised);
  if (!advertised.empty() && !facts.host_chose_address) facts.host_ipv6 = to_utf8(advertised);
  facts.interfaces = up_ipv4_addresses();
  facts.ipv6 = up_ipv6_addresses();
  facts.port = kChatPort;
  const InvitationPlan plan = plan_invitation(facts);
  if (plan.address != facts.control_address) {
    const String old = u"*" + inv.address + u"*";
    const std::size_t at = text.find(old);
    if (at != String::npos) text.replace(at, old.size(), u"*" + from_utf8(plan.address) + u"*");
  }
  // Room for both key lines at once: a string that grew would leave a copy of the key in the
  // storage it outgrew, where no wipe reaches it. A line names at most 8 candidates of at most
  // 54 characters each besides its fields, so 2 KiB holds both.
  std::string lines;
  lines.reserve(2048);
  if (inv.key) {
    lines += "\r\n";
    append_key_line(lines, plan.address, *inv.key);
    if (!plan.candidates.empty()) {
      lines += "\r\n";
      append_key_line(lines, plan.address, *inv.key, plan.candidates);
    }
  }
  text.reserve(text.size() + lines.size());
  for (const char c : lines) text.push_back(static_cast<char16_t>(c));
  wipe(lines);
  try {
    sender_->set_messagetext(text);
    sender_has_key_ = inv.key != nullptr;
    wipe(text);
    if (inv.key) {
      mark_key(context_.link->security == LinkSecurity::require ? MessageKey::NeverInClear
                                                                : MessageKey::MayGoInClear);
    }
    sender_->sendmail();
    mark_key(MessageKey::None);
  } catch (...) {
    wipe(text);
    mark_key(MessageKey::None);
    throw;
  }
  for (const std::string& line : plan.lines) context_.reach->tell("qemail", line);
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
    link->keys.note(found->address, std::move(found->key), std::move(found->candidates));
    if (handed_on) handed_on(without_key_lines(message));
  };
  return events;
}

std::unique_ptr<Envolt> inviting_sender(std::shared_ptr<MailLoop> loop,
                                        std::shared_ptr<const MailEnvironmentSlot> environment,
                                        EnvoltEvents events, InvitationContext context,
                                        MailFailureHook failed) {
  std::function<void(const String&)> statuschange = events.statuschange;
  auto sender =
      std::make_unique<SmtpSender>(std::move(loop), std::move(environment), std::move(events));
  sender->set_failure_hook(std::move(failed));
  SmtpSender& smtp = *sender;  // owned by the KeyLineSender, as long as it lives
  return std::make_unique<KeyLineSender>(std::move(sender), std::move(context),
                                         std::move(statuschange),
                                         [&smtp](MessageKey key) { smtp.set_message_key(key); });
}

}  // namespace plx
