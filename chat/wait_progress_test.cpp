/*
 * Checks the progress texts with and without a window of recent mail, calling counted and then
 * retrieved for each message, as a polling pass does.
 */
#include "chat/wait_progress.h"

#include <gtest/gtest.h>

namespace plx::chat {
namespace {

using namespace std::chrono_literals;

TEST(WaitProgress, TellsTheCountEachMessageAndWhenTheNextCheckComes) {
  WaitProgress p(2222, 15min);
  // Two ticks of 2222 ms give (4444 + 500) / 1000 = 4 whole seconds; the single tick below gives
  // 2722 / 1000 = 2.
  EXPECT_EQ(p.counted(0), "no mail arrived in the last 15 min; next check in about 4 s");
  EXPECT_EQ(p.counted(3),
            "3 messages arrived in the last 15 min; reading one every 2 s, newest first");
  EXPECT_EQ(p.retrieved(false), "message 1 of 3: no invitation");
  EXPECT_EQ(p.retrieved(false), "message 2 of 3: no invitation");
  EXPECT_EQ(p.retrieved(false), "message 3 of 3: no invitation; next check in about 4 s");
  // A new count starts the numbering again at message 1.
  EXPECT_EQ(p.counted(2),
            "2 messages arrived in the last 15 min; reading one every 2 s, newest first");
  EXPECT_EQ(p.retrieved(false), "message 1 of 2: no invitation");
  // An invitation announces no next check, even as the last message.
  EXPECT_EQ(p.retrieved(true), "message 2 of 2: an invitation");
  EXPECT_EQ(p.counted(1),
            "1 message arrived in the last 15 min; reading one every 2 s, newest first");
}

TEST(WaitProgress, WithoutAWindowItSpeaksOfTheWholeMailbox) {
  WaitProgress p(2222, 0s);
  EXPECT_EQ(p.counted(0), "the mailbox is empty; next check in about 4 s");
  EXPECT_EQ(p.counted(2), "2 messages in the mailbox; reading one every 2 s, newest first");
}

}  // namespace
}  // namespace plx::chat
