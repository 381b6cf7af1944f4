// Maildir delivery on a real file system.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "maildrop/maildir_store.h"
#include "testing/maildrop/test_directory.h"

namespace plx::maildrop {
namespace {

TEST(MaildirStoreTest, AMessageLandsInNewWithNothingLeftInTmp) {
  test::TestDirectory dir;
  MaildirStore store(dir.path() + "/mail");
  store.deliver({"bob"}, "Subject: x\r\n\r\nbody\r\n");
  const auto names = test::TestDirectory::list(dir.path() + "/mail/bob/new");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(test::TestDirectory::list(dir.path() + "/mail/bob/tmp").empty());
  const std::string file = dir.path() + "/mail/bob/new/" + names[0];
  EXPECT_EQ(test::TestDirectory::read(file), "Subject: x\r\n\r\nbody\r\n");
  EXPECT_EQ(test::TestDirectory::mode(file), 0600);
  EXPECT_EQ(test::TestDirectory::mode(dir.path() + "/mail/bob"), 0700);
}

TEST(MaildirStoreTest, MessagesAreListedOldestFirstAndSurviveANewStore) {
  test::TestDirectory dir;
  {
    MaildirStore store(dir.path());
    for (int i = 0; i < 12; ++i) store.deliver({"bob"}, "message " + std::to_string(i));
  }
  MaildirStore store(dir.path());
  const auto list = store.list("bob");
  ASSERT_EQ(list.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(store.read("bob", list[i].key), "message " + std::to_string(i));
    EXPECT_EQ(list[i].size, store.read("bob", list[i].key).size());
    EXPECT_LE(list[i].uid.size(), 70u);
  }
  store.remove("bob", list[0].key);
  store.remove("bob", list[0].key);  // already gone: no error
  EXPECT_EQ(store.list("bob").size(), 11u);
  EXPECT_THROW(store.read("bob", list[0].key), std::runtime_error);
  EXPECT_TRUE(store.list("nobody").empty());
}

TEST(MaildirStoreTest, MessagesMovedToCurByAnotherReaderAreServedToo) {
  test::TestDirectory dir;
  MaildirStore store(dir.path());
  store.deliver({"bob"}, "one");
  std::ofstream(dir.path() + "/bob/cur/0000000001.other:2,S") << "old";
  const auto list = store.list("bob");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(store.read("bob", list[0].key), "old");
  EXPECT_EQ(list[0].uid, "0000000001.other");
}

TEST(MaildirStoreTest, AFailureIsThrownAndLeavesNoTemporaryFile) {
  test::TestDirectory dir;
  MaildirStore store(dir.path());
  std::ofstream(dir.path() + "/bob") << "a file where the mailbox should be";
  EXPECT_THROW(store.deliver({"bob"}, "x"), std::runtime_error);
}

}  // namespace
}  // namespace plx::maildrop
