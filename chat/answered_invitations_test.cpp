/*
 * Tests the store of answered invitations against a real file in a temporary directory. A second
 * store opened on the same path shows what was written, and hand-made file contents show what the
 * reader skips or refuses. The keys themselves are tested for falling back to a digest.
 */
#include "chat/answered_invitations.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "testing/maildrop/test_directory.h"

namespace plx::chat {
namespace {

struct AnsweredInvitationsTest : ::testing::Test {
  maildrop::test::TestDirectory temporary;
  std::string dir = temporary.path();
  std::string file = dir + "/parlix/answered-invitations";
};

TEST_F(AnsweredInvitationsTest, KeysSurviveInTheFileAndTheOldestGo) {
  {
    AnsweredInvitations a(file);  // neither the file nor its directory exist yet
    EXPECT_FALSE(a.contains("<0@x>"));
    // The bound is inclusive: 501 keys go in, one more than is kept, which pushes out <0@x>.
    for (std::size_t i = 0; i <= AnsweredInvitations::kMaxKept; ++i) {
      a.add("<" + std::to_string(i) + "@x>");
    }
    // Appending it a second time would push out <1@x>, which is looked for below.
    a.add("<5@x>");  // already there: nothing changes
  }
  AnsweredInvitations b(file);
  EXPECT_FALSE(b.contains("<0@x>"));
  EXPECT_TRUE(b.contains("<1@x>"));
  EXPECT_TRUE(b.contains("<" + std::to_string(AnsweredInvitations::kMaxKept) + "@x>"));
  // The constructor refuses a file above this size, so the store must never write one.
  EXPECT_LE(std::filesystem::file_size(file),
            AnsweredInvitations::kMaxKept * (AnsweredInvitations::kMaxKeyLength + 1));
}

TEST_F(AnsweredInvitationsTest, AnUnusableMessageIdIsKeptByTheMessagesDigest) {
  const String message = u"From: a@b\r\n\r\nyou have received a request to connect from *1.2.3.4*";
  EXPECT_EQ(invitation_key("<1@x>", message), "<1@x>");
  // One id for each reason to refuse besides length: empty, a blank, a control character.
  for (std::string_view id : {"", "<a b@x>", "<\x01@x>"}) {
    const std::string key = invitation_key(id, message);
    EXPECT_EQ(key.substr(0, 4), "sha:") << id;
    EXPECT_EQ(key.size(), 4u + 64u);
    EXPECT_EQ(key, invitation_key("", message)) << "the same message, the same key";
  }
  EXPECT_EQ(invitation_key(std::string(AnsweredInvitations::kMaxKeyLength + 1, 'x'), message)
                .substr(0, 4),
            "sha:");
  EXPECT_NE(invitation_key("", message), invitation_key("", message + u"x"));
}

TEST_F(AnsweredInvitationsTest, LinesThatAreNoKeysAreSkippedAndABadFileIsNamed) {
  std::filesystem::create_directories(dir + "/parlix");
  // The last key has no line break after it and must still be read.
  std::ofstream(file) << "<1@x>\nwith blank\n\n<2@x>";
  AnsweredInvitations a(file);
  EXPECT_TRUE(a.contains("<1@x>"));
  EXPECT_TRUE(a.contains("<2@x>"));
  EXPECT_FALSE(a.contains("with blank"));

  std::filesystem::remove(file);
  // Something by that name exists, so the constructor goes on to read it, and the read must fail.
  std::filesystem::create_directory(file);
  try {
    AnsweredInvitations b(file);
    FAIL() << "a directory was read";
  } catch (const Error& e) {
    EXPECT_NE(e.description().find(u"answered-invitations"), String::npos);
  }
}

}  // namespace
}  // namespace plx::chat
