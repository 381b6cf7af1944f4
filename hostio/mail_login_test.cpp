/*
 * Runs command_words over two tables, one of lines with the words expected and one of lines with
 * the exact error text, and parse_mail_login over single texts. SCOPED_TRACE names the line at
 * hand, so a failure in a loop can be traced to its row.
 */
#include "hostio/mail_login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hostio/options.h"

namespace plx::hostio {
namespace {

using Words = std::vector<std::string>;

TEST(MailLoginTest, SplitsACommandLineAsPlainShellWordsAndExpandsNothing) {
  struct Case {
    const char* line;
    Words words;
  };
  // A quote joins what touches it and makes a word even when empty: a'b c'd is the one word ab cd,
  // while '' x gives an empty word, then x. Within double quotes \n keeps its backslash.
  const Case cases[] = {
      {"oauth2-helper --account ann", {"oauth2-helper", "--account", "ann"}},
      {"  a\t b  ", {"a", "b"}},
      {"", {}},
      {"   ", {}},
      {"helper 'my account' \"two words\"", {"helper", "my account", "two words"}},
      {"a'b c'd", {"ab cd"}},
      {"'' x", {"", "x"}},
      {R"("say \"hi\" \\ \n")", {R"(say "hi" \ \n)"}},
      {R"('no \escapes')", {R"(no \escapes)"}},
      {R"(a\ b \'c)", {"a b", "'c"}},
      {"$HOME `id` $(id) ~ *", {"$HOME", "`id`", "$(id)", "~", "*"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(command_words(c.line, "--token-command"), c.words);
  }
  struct Bad {
    const char* line;
    const char* says;
  };
  // Columns count from 1: "helper " fills 1 to 7, so the quote is at 8.
  const Bad bad[] = {
      {"helper 'open", "--token-command: the quote at column 8 is not closed"},
      {"\"", "--token-command: the quote at column 1 is not closed"},
      {"helper \\", "--token-command ends in a backslash"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.line);
    try {
      command_words(b.line, "--token-command");
      ADD_FAILURE() << "no error";
    } catch (const UsageError& e) {
      EXPECT_STREQ(e.what(), b.says);
    }
  }
}

TEST(MailLoginTest, KnowsTheThreeLogins) {
  EXPECT_EQ(parse_mail_login("password"), MailLogin::password);
  EXPECT_EQ(parse_mail_login("oauth2"), MailLogin::oauth2);
  EXPECT_EQ(parse_mail_login("auto"), MailLogin::automatic);
  // Capitals are not folded.
  EXPECT_EQ(parse_mail_login("OAuth2"), std::nullopt);
  EXPECT_EQ(parse_mail_login(""), std::nullopt);
}

}  // namespace
}  // namespace plx::hostio
