// The sender's key line and the reader's noting of it, on stand-in mail components.
#include "components/invitation_keys.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link/link_key_line.h"
#include "platform/error.h"
#include "platform/invitation.h"
#include "platform/text.h"
#include "testing/net/private_network.h"

namespace plx {
namespace {

// Keeps the text of each sendmail; refuses sendmail when told to.
struct Sender final : Envolt {
  void set_fromaddress(const String&) override {}
  void set_smtpserver(const String&) override {}
  void set_toaddress(const String&) override {}
  void set_messagetext(const String& t) override { text = t; }
  void sendmail() override {
    // A refused send throws before it is recorded, so `sent` holds only the mails that went out.
    if (refuse) throw Error(40006, u"refused");
    sent.push_back(text);
  }
  // Overwritten by each set_messagetext, so after a send it shows what the wrapper left in the
  // property.
  String text;
  std::vector<String> sent;
  bool refuse = false;
};

// Puts a KeyLineSender over the recording Sender without an io_context. The tests run no loop, so
// a send has to be complete when sendmail returns.
struct InvitationKeysTest : ::testing::Test {
  InvitationKeysTest() {
    auto s = std::make_unique<Sender>();
    // Taken before the move below: keyed owns the Sender from then on, and this pointer is good
    // only as long as keyed lives.
    sender = s.get();
    reach->told = [this](const std::string& component, const std::string& text) {
      told.push_back(component + ": " + text);
    };
    keyed = std::make_unique<KeyLineSender>(
        std::move(s), InvitationContext{nullptr, link, reach, nullptr}, nullptr);
  }
  void send(const String& text) {
    keyed->set_messagetext(text);
    keyed->sendmail();
  }

  std::shared_ptr<LinkContext> link = std::make_shared<LinkContext>();
  std::shared_ptr<ReachContext> reach = std::make_shared<ReachContext>();
  std::vector<std::string> told;
  Sender* sender = nullptr;
  // Declared last, so it is destroyed first, while link, reach and told still exist.
  std::unique_ptr<KeyLineSender> keyed;
};

TEST_F(InvitationKeysTest, TheSenderAddsAFreshKeyLineUnlessTheLinkIsOff) {
  const String invitation = makeinvitation(u"10.0.0.7");
  for (const LinkSecurity security :
       {LinkSecurity::off, LinkSecurity::offer, LinkSecurity::require}) {
    SCOPED_TRACE(to_string(security));
    // keyed shares this LinkContext, so the new mode holds from the next sendmail on and no new
    // sender is needed.
    link->security = security;
    sender->sent.clear();
    send(invitation);
    send(invitation);
    ASSERT_EQ(sender->sent.size(), 2u);
    // Taken in each round, also under `off`, so that a key offered in one mode cannot pass for one
    // of the next.
    const auto offered = link->keys.take_offered();
    if (security == LinkSecurity::off) {
      EXPECT_EQ(sender->sent[0], invitation);
      EXPECT_FALSE(offered);
      continue;
    }
    for (const String& sent : sender->sent) {
      // The 2 is the CRLF between the invitation and the key line: the invitation must come first
      // and unchanged.
      EXPECT_EQ(sent.substr(0, invitation.size() + 2), invitation + u"\r\n");
      EXPECT_EQ(findcallerip(sent), u"10.0.0.7");
    }
    // Each sendmail has a key of its own; the last one is offered to the next Listen.
    const auto first = find_key_line(sender->sent[0]);
    const auto second = find_key_line(sender->sent[1]);
    ASSERT_TRUE(first && second && offered);
    EXPECT_EQ(second->address, u"10.0.0.7");
    EXPECT_NE(first->key->bytes(), second->key->bytes());
    EXPECT_EQ(second->key->bytes(), offered->bytes());
    // Once sent, the sender's property holds the control's text again, without the key.
    EXPECT_EQ(sender->text, invitation);
  }
}

TEST_F(InvitationKeysTest, WithoutARouterToAskTheInvitationGoesOutAtOnceAndSaysWhatItNames) {
  if (!test::in_private_network()) return;  // only the loopback: no default route
  reach->map_port = true;
  link->security = LinkSecurity::offer;
  // The mail must already have left when this returns, although map_port asks for a router: with
  // none to ask there is no answer to wait for.
  send(makeinvitation(u"10.0.0.7"));
  ASSERT_EQ(sender->sent.size(), 1u);
  EXPECT_EQ(findcallerip(sender->sent[0]), u"10.0.0.7");
  const auto line = find_key_line(sender->sent[0]);
  ASSERT_TRUE(line);
  // Without a mapped port the one candidate is the invitation's own address, with port 4900.
  EXPECT_EQ(line->candidates, (std::vector<LinkCandidate>{{"10.0.0.7", 4900}}));
  EXPECT_FALSE(reach->offered);
  EXPECT_EQ(told, (std::vector<std::string>{
                      "qemail: invited at 10.0.0.7 (only machines on this LAN can reach it)",
                      "qemail: no router opened port 4900 (this machine has no default route "
                      "through a router to ask): callers from the internet cannot reach you; ask "
                      "the other person to call you"}));
}

TEST_F(InvitationKeysTest, NoKeyGoesOutWithoutAnAddressOrWhenTheSendIsRefused) {
  link->security = LinkSecurity::require;
  // Even `require` lets this text through as it is: a key line belongs to an address, and here
  // there is none.
  send(u"no invitation in here");
  EXPECT_EQ(sender->sent.back(), u"no invitation in here");
  EXPECT_FALSE(link->keys.take_offered());

  sender->refuse = true;
  // The inner sendmail's Error must reach the caller, and the key made for this mail must not stay
  // on offer, since nobody received it.
  EXPECT_THROW(send(makeinvitation(u"10.0.0.7")), Error);
  EXPECT_FALSE(link->keys.take_offered());
}

TEST(KeyLineSenderTest, TheSenderLearnsAtEachSendmailWhetherItsTextCarriesAKey) {
  MessageKey mark = MessageKey::None;
  std::vector<MessageKey> at_sendmail;
  struct Sender final : Envolt {
    void set_fromaddress(const String&) override {}
    void set_smtpserver(const String&) override {}
    void set_toaddress(const String&) override {}
    void set_messagetext(const String&) override {}
    void sendmail() override { sent(); }
    std::function<void()> sent;
  };
  auto sender = std::make_unique<Sender>();
  // Records the mark as it stands during the inner sendmail, which shows that the callback ran
  // before the mail was handed over and not just at some time.
  sender->sent = [&] { at_sendmail.push_back(mark); };
  auto link = std::make_shared<LinkContext>();
  KeyLineSender keyed(std::move(sender),
                      InvitationContext{nullptr, link, std::make_shared<ReachContext>(), nullptr},
                      nullptr, [&](MessageKey key) { mark = key; });
  const auto send = [&](LinkSecurity security, const String& text) {
    link->security = security;
    keyed.set_messagetext(text);
    keyed.sendmail();
  };
  send(LinkSecurity::require, makeinvitation(u"10.0.0.7"));
  send(LinkSecurity::offer, makeinvitation(u"10.0.0.7"));
  // Follows two sends that carried a key, so a mark left over from them would show up here.
  send(LinkSecurity::require, u"no invitation in here");
  send(LinkSecurity::off, makeinvitation(u"10.0.0.7"));
  // One entry for each send above, in order: `require` with an address gives NeverInClear, `offer`
  // with an address MayGoInClear, and both a text without an address and `off` give None.
  EXPECT_EQ(at_sendmail,
            (std::vector<MessageKey>{MessageKey::NeverInClear, MessageKey::MayGoInClear,
                                     MessageKey::None, MessageKey::None}));
  EXPECT_EQ(mark, MessageKey::None) << "set back once sent";
}

TEST_F(InvitationKeysTest, TheReaderNotesTheKeyByItsAddressAndHandsTheMessageOnWithoutIt) {
  std::vector<String> handed;
  PouchlyEvents events;
  events.messageretrieved = [&](const String& m) { handed.push_back(m); };
  const PouchlyEvents noting = noting_key_lines(events, link);

  link->security = LinkSecurity::offer;
  send(makeinvitation(u"10.0.0.7"));
  // A whole mail as the reader would hand it over: a header, the blank line, then the sender's
  // text with its key line.
  const String mail = u"Subject: x\r\n\r\n" + sender->sent.back() + u"\r\n";
  // Kept to compare with the key that the reader notes from the same mail further down.
  const auto offered = link->keys.take_offered();

  // Under `off` the reader must leave the key line in the text and note nothing, even though the
  // line is well formed.
  link->security = LinkSecurity::off;
  noting.messageretrieved(mail);
  EXPECT_EQ(handed.back(), mail);
  EXPECT_FALSE(link->keys.take_noted(u"10.0.0.7"));

  link->security = LinkSecurity::offer;
  noting.messageretrieved(mail);
  // The key line goes together with its line break: one CRLF is left after the invitation, as if
  // the sender had added nothing.
  EXPECT_EQ(handed.back(), u"Subject: x\r\n\r\n" + makeinvitation(u"10.0.0.7") + u"\r\n");
  const auto noted = link->keys.take_noted(u"10.0.0.7");
  ASSERT_TRUE(noted);
  EXPECT_EQ(noted.key->bytes(), offered->bytes());
  EXPECT_FALSE(link->keys.take_noted(u"10.0.0.7"));  // taken once

  noting.messageretrieved(u"hello");
  EXPECT_EQ(handed.back(), u"hello");
}

TEST(LinkKeysTest, AtMostSixteenAddressesAreKeptTheOldestGoesFirst) {
  LinkKeys keys;
  // The `<=` notes one address more than fits: with a limit of 16, i runs from 0 to 16, which
  // makes 17 addresses, and the last one pushes out 10.0.0.0.
  for (int i = 0; i <= static_cast<int>(LinkKeys::kMaxNoted); ++i) {
    keys.note(u"10.0.0." + from_utf8(std::to_string(i)), LinkKey::generate());
  }
  EXPECT_FALSE(keys.take_noted(u"10.0.0.0"));
  // Still there, so the one address too many cost one entry and no more.
  EXPECT_TRUE(keys.take_noted(u"10.0.0.1"));
  EXPECT_TRUE(keys.take_noted(u"10.0.0.16"));
}

}  // namespace
}  // namespace plx
