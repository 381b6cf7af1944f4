#include "chat/wait_progress.h"

#include <gtest/gtest.h>

#include "platform/invitation.h"

namespace plx::chat {
namespace {

TEST(WaitProgress, TellsTheCountEachMessageAndWhenTheNextCheckComes) {
  WaitProgress p(2222);
  EXPECT_EQ(p.counted(0), "the mailbox is empty; next check in about 4 s");
  EXPECT_EQ(p.counted(3), "the mailbox holds 3 messages; reading one every 2 s, newest first");
  EXPECT_EQ(p.retrieved(u"hello"), "message 1 of 3: no invitation");
  EXPECT_EQ(p.retrieved(u"x"), "message 2 of 3: no invitation");
  EXPECT_EQ(p.retrieved(u"y"), "message 3 of 3: no invitation; next check in about 4 s");
  EXPECT_EQ(p.counted(1), "the mailbox holds 1 message; reading one every 2 s, newest first");
  EXPECT_EQ(p.retrieved(makeinvitation(u"127.0.0.1")),
            "message 1 of 1: an invitation from 127.0.0.1; connecting shortly");
}

}  // namespace
}  // namespace plx::chat
