/*
 * Writes a filled ChatSettings to the control of a test harness, checks each property, then reads
 * the settings back and compares them.
 */
#include "chat/control_settings.h"

#include <gtest/gtest.h>

#include "testing/harness.h"

namespace plx::chat {
namespace {

TEST(ControlSettings, EachSettingGoesToItsPropertyAndBack) {
  testing::Harness h;
  ChatSettings s;
  s.from = "ann@example.org";
  s.smtp = "smtp://127.0.0.1:2525";
  s.pop = "pop3://127.0.0.1:1110";
  s.user = "ann";
  // The bytes C3 85 are UTF-8 for U+00C5, so a copy without conversion would fail the UTF-16 check
  // below.
  s.identity = "Ann \xC3\x85";
  s.address = "bob@example.org";
  // Set only so that the last check can show it does not come back.
  s.local_ip = "127.0.0.1";
  write_control_settings(h.control, s);
  EXPECT_EQ(h.control.qhostemail(), u"ann@example.org");
  EXPECT_EQ(h.control.QSMTPMAILSERVER(), u"smtp://127.0.0.1:2525");
  EXPECT_EQ(h.control.QPOPMAILSERVER(), u"pop3://127.0.0.1:1110");
  EXPECT_EQ(h.control.qusername(), u"ann");
  EXPECT_EQ(h.control.qyouridentity(), u"Ann \u00c5");
  EXPECT_EQ(h.control.qconnecttoemail(), u"bob@example.org");
  EXPECT_EQ(h.control.qpassword(), u"");

  const ChatSettings back = read_control_settings(h.control);
  EXPECT_EQ(back.from, s.from);
  EXPECT_EQ(back.smtp, s.smtp);
  EXPECT_EQ(back.pop, s.pop);
  EXPECT_EQ(back.user, s.user);
  EXPECT_EQ(back.identity, s.identity);
  EXPECT_EQ(back.address, s.address);
  EXPECT_EQ(back.local_ip, "") << "the host's own settings are not the control's";
}

}  // namespace
}  // namespace plx::chat
