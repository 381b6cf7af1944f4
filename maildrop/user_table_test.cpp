// Users and their crypt(3) hashes.
#include <gtest/gtest.h>

#include <fstream>

#include "maildrop/mail_drop.h"
#include "maildrop/user_table.h"
#include "testing/maildrop/test_directory.h"

namespace plx::maildrop {
namespace {

// Checks both ends of the length range (1 and 64 pass, 0 and 65 do not) and one sample of each
// kind of refused name.
TEST(UserTableTest, NamesThatAreAllowed) {
  for (const char* good : {"bob", "Bob.Smith", "a_b-c", "x", "0"}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(valid_user_name(good));
  }
  // A colon would end the name early in a "name:hash" line, ".." falls to the leading dot rule,
  // and the last entry is one accented letter whose two UTF-8 bytes both lie outside the allowed
  // set.
  for (const char* bad : {"", ".hidden", "..", "a/b", "a b", "a:b", "bob@x", "\xc3\xa9"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(valid_user_name(bad));
  }
  EXPECT_TRUE(valid_user_name(std::string(64, 'a')));
  EXPECT_FALSE(valid_user_name(std::string(65, 'a')));
}

TEST(UserTableTest, HashesAreSaltedYescryptAndCheckedExactly) {
  const std::string one = hash_password("secret");
  // With a start position of 0, rfind can match only at the very beginning, so this tests for the
  // prefix that crypt(3) gives yescrypt hashes.
  EXPECT_EQ(one.rfind("$y$", 0), 0u) << one;
  EXPECT_NE(hash_password("secret"), one);  // a fresh salt each time
  UserTable users;
  users.add("Bob", "secret");
  EXPECT_TRUE(users.exists("bob"));
  // Added as "Bob", asked for as "BOB": the case of a name does not count, while the next line
  // shows that the case of a password does.
  EXPECT_TRUE(password_matches("secret", users.hash_to_check("BOB")));
  EXPECT_FALSE(password_matches("Secret", users.hash_to_check("bob")));
  EXPECT_FALSE(password_matches("secret ", users.hash_to_check("bob")));
  EXPECT_FALSE(password_matches("", users.hash_to_check("bob")));
  // No such user, so this compares with the dummy hash: the answer is a plain false, not an
  // exception.
  EXPECT_FALSE(password_matches("secret", users.hash_to_check("carol")));
  EXPECT_THROW(users.add("bob", std::string("a\nb")), MailDropError);
  EXPECT_THROW(users.add("a/b", "x"), MailDropError);
}

// A name that is no user is checked against a hash that costs what a user's does: the same
// scheme and parameters (all before the salt), made once.
TEST(UserTableTest, ANameThatIsNoUserIsCheckedAgainstAHashOfTheSameCost) {
  // Searching from index 3 skips the "$y$" prefix and finds the "$" that ends the parameters:
  // "$y$P$salt$sum" is cut to "$y$P", which must be equal for equal cost.
  const auto settings = [](const std::string& hash) { return hash.substr(0, hash.find('$', 3)); };
  UserTable users;
  users.add("bob", "secret");
  const std::string& dummy = users.hash_to_check("carol");
  // Addresses are compared, not text: both calls must return the one stored string, so no second
  // hash is made. The next line shows that a name which could not even be valid gets the same one.
  EXPECT_EQ(&dummy, &dummy_password_hash());
  EXPECT_EQ(&users.hash_to_check("not a name!"), &dummy_password_hash());
  EXPECT_EQ(settings(dummy), settings(users.hash_of("bob")));
  EXPECT_NE(dummy, users.hash_of("bob"));
  EXPECT_FALSE(password_matches("", dummy));
}

// Follows three calls of add_user_to_file into one file, the first of which finds no file yet, and
// then loads the result.
TEST(UserTableTest, TheFileIsWrittenPrivatelyAndReadBack) {
  test::TestDirectory dir;
  const std::string file = dir.path() + "/users";
  add_user_to_file(file, "bob", "one");
  add_user_to_file(file, "alice", "two");
  add_user_to_file(file, "BOB", "three");  // replaces bob
  UserTable users;
  users.load(file);
  // The names come out sorted because the table is a std::map keyed by name, though bob was added
  // before alice.
  EXPECT_EQ(users.names(), (std::vector<std::string>{"alice", "bob"}));
  EXPECT_TRUE(password_matches("three", users.hash_to_check("bob")));
  EXPECT_FALSE(password_matches("one", users.hash_to_check("bob")));
  EXPECT_TRUE(password_matches("two", users.hash_to_check("alice")));
  EXPECT_EQ(dir.mode(file), 0600);
  EXPECT_EQ(dir.read(file).find("one"), std::string::npos);
}

TEST(UserTableTest, ABadFileIsNamedWithItsLine) {
  test::TestDirectory dir;
  const std::string file = dir.path() + "/users";
  struct Case {
    const char* name;
    const char* text;
    std::string error;
  };
  const Case cases[] = {
      {"no colon", "# users\n\nbob\n", file + " line 3: expected name:hash"},
      {"bad name", "a/b:$y$x\n", file + " line 1: bad user name \"a/b\""},
      {"clear password", "bob:secret\n", file + " line 1: the hash of bob is not a crypt(3) hash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before load() reads it. Opening it also truncates what the previous case left.
    std::ofstream(file) << c.text;
    UserTable users;
    try {
      users.load(file);
      ADD_FAILURE() << "loaded";
    } catch (const MailDropError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
  UserTable users;
  EXPECT_THROW(users.load(dir.path() + "/missing"), MailDropError);
}

}  // namespace
}  // namespace plx::maildrop
