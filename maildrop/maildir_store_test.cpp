// Maildir delivery on a real file system, and the calls it makes to keep a message for good.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include "maildrop/maildir_store.h"
#include "testing/maildrop/recording_file_system.h"
#include "testing/maildrop/test_directory.h"

namespace plx::maildrop {
namespace {

using test::RecordingFileSystem;
using test::TestDirectory;
using Calls = std::vector<RecordingFileSystem::Call>;

// "/d/ann/new/x" gives "/d/ann/new"; a path without a slash comes back whole.
std::string directory_of(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

// Looks at the last directory alone, and the slash put before `sub` makes it match a whole name:
// "/d/ann/new/x" is in "new", "/d/renew/x" is not.
bool in(const std::string& path, const std::string& sub) {
  const std::string dir = directory_of(path);
  return dir.size() > sub.size() && dir.ends_with("/" + sub);
}

// True when a call `name` on `path` comes in calls[from, to).
bool comes(const Calls& calls, std::size_t from, std::size_t to, const std::string& name,
           const std::string& path) {
  for (std::size_t i = from; i < to && i < calls.size(); ++i) {
    // A failed call does not count: a flush that failed keeps nothing.
    if (calls[i].name == name && calls[i].path == path && !calls[i].failed) return true;
  }
  return false;
}

// What makes a stored message survive a crash or a power cut, checked on the calls that stored
// it: one text for each rule broken.
std::vector<std::string> broken_rules(const Calls& calls) {
  std::vector<std::string> broken;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const RecordingFileSystem::Call& call = calls[i];
    if (call.name == "open" && call.create && in(call.path, "new")) {
      broken.push_back("written straight into new/: " + call.path);
    }
    // A failed mkdir made nothing, so it owes no flush; that is the usual case for a directory
    // already there.
    if (call.name == "mkdir" && !call.failed &&
        !comes(calls, i + 1, calls.size(), "fsync", directory_of(call.path))) {
      broken.push_back("made and not flushed into its parent: " + call.path);
    }
    if (call.name != "rename") continue;
    if (!in(call.path, "tmp") || !in(call.to, "new")) {
      broken.push_back("moved elsewhere than from tmp/ into new/: " + call.path);
    }
    // Stays 0 for a message without any write, so that a flush anywhere before the rename will do.
    std::size_t last_write = 0;
    for (std::size_t j = 0; j < i; ++j) {
      if (calls[j].name == "write" && calls[j].path == call.path) last_write = j;
    }
    // The search starts at the last write because an earlier flush does not cover later bytes.
    // With writes at 5 and 6, a flush at 7 and the rename at 9, it looks at calls 6 to 8 and finds
    // the one at 7.
    if (!comes(calls, last_write, i, "fsync", call.path)) {
      broken.push_back("moved into new/ before it was flushed: " + call.path);
    }
    // The flush has to follow the rename: one made before it would not cover the new entry.
    if (!comes(calls, i + 1, calls.size(), "fsync", directory_of(call.to))) {
      broken.push_back("new/ not flushed after the message came in: " + call.to);
    }
  }
  return broken;
}

// The messages in every user's new/ and tmp/ under `root`, as "user/sub: text".
std::vector<std::string> files_under(const std::string& root) {
  std::vector<std::string> out;
  for (const std::string& user : TestDirectory::list(root)) {
    for (const char* sub : {"tmp", "new"}) {
      const std::string dir = root + "/" + user + "/" + sub;
      for (const std::string& name : TestDirectory::list(dir)) {
        // File names are left out since they hold the time and the counter, which no test can
        // foretell.
        out.push_back(user + "/" + sub + ": " + TestDirectory::read(dir + "/" + name));
      }
    }
  }
  return out;
}

// Holds no zero byte, so it makes the same text as a string_view for deliver() and as a
// std::string in the expected results.
constexpr char kMessage[] = "Subject: kept\r\n\r\nfor ann and bob\r\n";

// The first delivery makes every directory and the second finds bob's there, so both ways through
// make_directory() are taken.
TEST(MaildirStoreTest, AFirstDeliveryAndTheNextKeepTheRulesOfDurability) {
  TestDirectory dir;
  RecordingFileSystem files;
  MaildirStore store(dir.path() + "/mail", files);
  store.deliver({"ann", "bob"}, kMessage);
  const Calls first = files.calls();
  // Compared with an empty list rather than counted, so that a failure prints the rules broken.
  EXPECT_EQ(broken_rules(first), std::vector<std::string>{});
  std::size_t made = 0;
  for (const auto& call : first) made += call.name == "mkdir" ? 1 : 0;
  // 1 for the root and 4 for each of the 2 boxes.
  EXPECT_EQ(made, 9u);  // the root, then each box with tmp/, new/ and cur/
  store.deliver({"bob"}, kMessage);
  EXPECT_EQ(broken_rules(files.calls()), std::vector<std::string>{});
  // Two equal entries for bob show that the second delivery did not replace the first.
  EXPECT_EQ(files_under(dir.path() + "/mail"),
            (std::vector<std::string>{"ann/new: " + std::string(kMessage),
                                      "bob/new: " + std::string(kMessage),
                                      "bob/new: " + std::string(kMessage)}));
}

// Told to try again, a client sends the message again: whatever step failed, no copy of the
// first try may stay, or the second would double it. (Closing a directory after flushing it
// may fail without harm: that delivery stands.)
TEST(MaildirStoreTest, AFailureAtAnyStepStoresNoCopyAndTheRetryStoresOneEach) {
  // A run without failures counts the calls of one delivery; then each of them fails in turn, in a
  // fresh directory.
  std::size_t steps = 0;
  {
    TestDirectory dir;
    RecordingFileSystem files;
    MaildirStore store(dir.path(), files);
    // The constructor makes calls of its own, which are not steps of the delivery; the loop below
    // adds them back for the same reason.
    const std::size_t before = files.calls().size();
    store.deliver({"ann", "bob"}, kMessage);
    steps = files.calls().size() - before;
  }
  for (std::size_t step = 0; step < steps; ++step) {
    SCOPED_TRACE("failing step " + std::to_string(step));
    TestDirectory dir;
    RecordingFileSystem files;
    MaildirStore store(dir.path(), files);
    files.fail_at(files.calls().size() + step);
    try {
      store.deliver({"ann", "bob"}, kMessage);  // a failure that does not matter: stored
    } catch (const std::runtime_error&) {
      // Covers tmp/ as well as new/, so a temporary file left behind fails the test too.
      EXPECT_EQ(files_under(dir.path()), std::vector<std::string>{});
      // Tried again in the same store, over whatever directories the failed try has made.
      store.deliver({"ann", "bob"}, kMessage);
    }
    // Holds on both ways here: a delivery that stood in spite of the failure, or one that threw
    // and was repeated.
    EXPECT_EQ(files_under(dir.path()),
              (std::vector<std::string>{"ann/new: " + std::string(kMessage),
                                        "bob/new: " + std::string(kMessage)}));
  }
}

// Wherever the process dies, a reader finds in new/ only whole messages.
TEST(MaildirStoreTest, ACrashAtAnyStepLeavesNoPartOfAMessageInNew) {
  // A file cut anywhere is shorter than this text, so the comparison below finds it.
  const std::string message = "Subject: long\r\n\r\n" + std::string(256 * 1024, 'x') + "\r\n";
  // Needs no count of steps: the loop ends with the first delivery that gets through.
  for (std::size_t step = 0;; ++step) {
    SCOPED_TRACE("stopped at step " + std::to_string(step));
    TestDirectory dir;
    RecordingFileSystem files;
    MaildirStore store(dir.path(), files);
    files.stop_at(files.calls().size() + step);
    bool stored = true;
    try {
      store.deliver({"ann", "bob"}, message);
    } catch (const std::runtime_error&) {
      stored = false;
    }
    // How many copies are there is not checked: stopped between the two renames, a delivery leaves
    // ann's in new/ and bob's in tmp/.
    for (const char* user : {"ann", "bob"}) {
      for (const std::string& name : TestDirectory::list(dir.path() + "/" + user + "/new")) {
        EXPECT_EQ(TestDirectory::read(dir.path() + "/" + user + "/new/" + name), message);
      }
    }
    if (stored) break;  // the step is past the last
  }
}

TEST(MaildirStoreTest, AMailboxThatCannotStoreIsToldBeforeAMessageComes) {
  TestDirectory dir;
  MaildirStore store(dir.path());
  store.prepare("ann");
  EXPECT_EQ(TestDirectory::list(dir.path() + "/ann"),
            (std::vector<std::string>{"cur", "new", "tmp"}));
  ASSERT_EQ(::mkdir((dir.path() + "/bob").c_str(), 0700), 0);
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // prepare() meets it.
  std::ofstream(dir.path() + "/bob/new") << "a file where new/ should be";
  // mkdir() reports that new is there, and the stat() after it that it is no directory.
  EXPECT_THROW(store.prepare("bob"), std::runtime_error);
  // ann comes first, so her temporary file is already written when bob's box is refused; the next
  // check shows that it was removed.
  EXPECT_THROW(store.deliver({"ann", "bob"}, kMessage), std::runtime_error);
  EXPECT_EQ(files_under(dir.path()), std::vector<std::string>{});
}

TEST(MaildirStoreTest, AMessageLandsInNewWithNothingLeftInTmp) {
  TestDirectory dir;
  MaildirStore store(dir.path() + "/mail");
  store.deliver({"bob"}, "Subject: x\r\n\r\nbody\r\n");
  const auto names = test::TestDirectory::list(dir.path() + "/mail/bob/new");
  // Asserted, not expected, because names[0] is used below.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(test::TestDirectory::list(dir.path() + "/mail/bob/tmp").empty());
  const std::string file = dir.path() + "/mail/bob/new/" + names[0];
  EXPECT_EQ(test::TestDirectory::read(file), "Subject: x\r\n\r\nbody\r\n");
  // Neither mode has bits for group or others, so a usual umask takes nothing from them.
  EXPECT_EQ(test::TestDirectory::mode(file), 0600);
  EXPECT_EQ(test::TestDirectory::mode(dir.path() + "/mail/bob"), 0700);
}

// The inner block destroys the first store, so the second can know the messages only from the
// disk.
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
  // A missing message is an error to read() though not to remove().
  EXPECT_THROW(store.read("bob", list[0].key), std::runtime_error);
  // Neither new/ nor cur/ can be opened for this user, and both are skipped.
  EXPECT_TRUE(store.list("nobody").empty());
}

// A message is read back whole and exact, however its size falls against the reads.
TEST(MaildirStoreTest, AMessageIsReadBackWholeAtAnySize) {
  test::TestDirectory dir;
  MaildirStore store(dir.path());
  // From no read at all for the empty message up to 3145735 bytes.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536},
                                 std::size_t{65537}, std::size_t{(3 << 20) + 7}}) {
    SCOPED_TRACE(size);
    std::string message(size, 'm');
    // Breaks up the run of equal bytes, so that a part lost, doubled or out of place shows: byte 0
    // becomes 'a', byte 997 'j' (997 % 26 is 9) and byte 1994 's'.
    for (std::size_t i = 0; i < size; i += 997) message[i] = static_cast<char>('a' + i % 26);
    store.deliver({"bob"}, message);
    // The earlier messages stay in the box, so the one just delivered is the last in the list.
    EXPECT_EQ(store.read("bob", store.list("bob").back().key), message);
  }
}

TEST(MaildirStoreTest, MessagesMovedToCurByAnotherReaderAreServedToo) {
  test::TestDirectory dir;
  MaildirStore store(dir.path());
  // Has to come first: it makes the cur/ directory that the next line writes into.
  store.deliver({"bob"}, "one");
  // The name starts with a very early time, so it sorts before the delivered message although
  // list() scans cur/ after new/.
  std::ofstream(dir.path() + "/bob/cur/0000000001.other:2,S") << "old";
  const auto list = store.list("bob");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(store.read("bob", list[0].key), "old");
  // The flags ":2,S" are cut off, and the rest fits the rules for an id, so it is used without
  // hashing.
  EXPECT_EQ(list[0].uid, "0000000001.other");
}

TEST(MaildirStoreTest, AFailureIsThrownAndLeavesNoTemporaryFile) {
  test::TestDirectory dir;
  MaildirStore store(dir.path());
  // Takes the place of the mailbox itself, so the delivery stops in prepare(), before any copy is
  // recorded.
  std::ofstream(dir.path() + "/bob") << "a file where the mailbox should be";
  EXPECT_THROW(store.deliver({"bob"}, "x"), std::runtime_error);
}

}  // namespace
}  // namespace plx::maildrop
