/*
 * Checks key lines by composing them and reading them back, alone and inside whole mails, and by
 * feeding the reader tables of texts written by hand. In the tables a case without an address, or
 * without candidates, means that no key line may be found. The mails also go through the
 * invitation functions, which must still find the address when key lines follow the sentence.
 */
#include "link/link_key_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/invitation.h"
#include "platform/text.h"

namespace plx {
namespace {

// The first half has its letters in lower case and the second in upper case, so each line accepted
// with it shows that both are read.
const std::string kHex = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";

std::string line_for(const std::string& address, const LinkKey& key) {
  std::string line;
  append_key_line(line, address, key);
  return line;
}

TEST(LinkKeyLineTest, AComposedLineIsFoundWithItsAddressAndKey) {
  const auto key = LinkKey::generate();
  const std::string line = line_for("10.0.0.7", *key);
  // Searching backwards from position 0 can only match at the start of the line.
  EXPECT_EQ(line.rfind("parlix-link: v1 addr=10.0.0.7 key=", 0), 0u);
  // 34 characters stand before the digits: 14 up to the "v", 7 for the version and " addr=", 8 for
  // the address and 5 for " key=".
  EXPECT_EQ(line.size(), 34 + 64u);

  const String mail = makeinvitation(u"10.0.0.7") + u"\r\n" + from_utf8(line) + u"\r\n";
  const auto found = find_key_line(mail);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->address, u"10.0.0.7");
  EXPECT_EQ(found->key->bytes(), key->bytes());
  // The range found takes in the CR and LF, so cutting it out leaves no empty line behind.
  EXPECT_EQ(mail.substr(found->begin, found->end - found->begin), from_utf8(line) + u"\r\n");
  // The plain parser of invitations still finds the address, and only it.
  EXPECT_EQ(findcallerip(mail), u"10.0.0.7");
}

TEST(LinkKeyLineTest, OnlyAWellFormedLineOfVersionOneCounts) {
  const struct {
    const char* name;
    std::string message;
    const char16_t* address;  // null: no line found
  } cases[] = {
      {"alone", "parlix-link: v1 addr=10.0.0.7 key=" + kHex, u"10.0.0.7"},
      {"in a mail with a header",
       "From: a@example.org\r\nSubject: hi\r\n\r\nyou have *10.0.0.7*\r\nparlix-link: v1 "
       "addr=1.2.3.4 key=" +
           kHex + "\r\n",
       u"1.2.3.4"},
      {"trailing blanks", "parlix-link: v1 addr=10.0.0.7 key=" + kHex + " \t\r\n", u"10.0.0.7"},
      {"another version first, then ours",
       "parlix-link: v3 whatever\nparlix-link: v1 addr=10.0.0.8 key=" + kHex, u"10.0.0.8"},
      {"a v2 line without candidates is not one",
       "parlix-link: v2 addr=10.0.0.7 key=" + kHex + "\nparlix-link: v1 addr=10.0.0.8 key=" + kHex,
       u"10.0.0.8"},
      {"the first line of ours wins",
       "parlix-link: v1 addr=10.0.0.1 key=" + kHex + "\nparlix-link: v1 addr=10.0.0.2 key=" + kHex,
       u"10.0.0.1"},
      {"not at the start of a line", "x parlix-link: v1 addr=10.0.0.7 key=" + kHex, nullptr},
      {"only another version", "parlix-link: v3 addr=10.0.0.7 key=" + kHex, nullptr},
      {"key too short", "parlix-link: v1 addr=10.0.0.7 key=" + kHex.substr(2), nullptr},
      {"key too long", "parlix-link: v1 addr=10.0.0.7 key=" + kHex + "00", nullptr},
      {"key not hex", "parlix-link: v1 addr=10.0.0.7 key=" + kHex.substr(1) + "g", nullptr},
      {"no address", "parlix-link: v1 addr= key=" + kHex, nullptr},
      {"asterisk in the address", "parlix-link: v1 addr=*10.0.0.7* key=" + kHex, nullptr},
      {"fields swapped", "parlix-link: v1 key=" + kHex + " addr=10.0.0.7", nullptr},
      {"two spaces", "parlix-link: v1 addr=10.0.0.7  key=" + kHex, nullptr},
      {"upper-case name", "PARLIX-LINK: v1 addr=10.0.0.7 key=" + kHex, nullptr},
      {"text after the key", "parlix-link: v1 addr=10.0.0.7 key=" + kHex + " and more", nullptr},
      {"empty", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = find_key_line(from_utf8(c.message));
    if (c.address == nullptr) {
      EXPECT_FALSE(found);
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->address, c.address);
    EXPECT_EQ(found->key->bytes(), LinkKey::from_hex(kHex)->bytes());
  }
}

TEST(LinkKeyLineTest, VersionTwoCarriesTheCandidatesAndWinsOverVersionOne) {
  const auto key = LinkKey::generate();
  // The first port differs from the others, so that a port given to the wrong candidate would
  // show.
  const std::vector<LinkCandidate> candidates = {
      {"5.6.7.1", 4901}, {"10.0.0.2", 4900}, {"2001:db8::2", 4900}};
  std::string v1, v2;
  append_key_line(v1, "5.6.7.1", *key);
  append_key_line(v2, "5.6.7.1", *key, candidates);
  EXPECT_EQ(v2.substr(v2.find(" at=")), " at=5.6.7.1:4901,10.0.0.2:4900,[2001:db8::2]:4900");
  // The v1 line stands first, so finding the candidates below shows that a v2 line wins even when
  // it comes later.
  const String mail =
      makeinvitation(u"5.6.7.1") + u"\r\n" + from_utf8(v1) + u"\r\n" + from_utf8(v2) + u"\r\n";
  const auto found = find_key_line(mail);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->address, u"5.6.7.1");
  EXPECT_EQ(found->key->bytes(), key->bytes());
  EXPECT_EQ(found->candidates, candidates);
  // A reader hands on the invitation without either line; an older one took the v1 line.
  EXPECT_EQ(without_key_lines(mail), makeinvitation(u"5.6.7.1") + u"\r\n");
  // The whole mail is read here, with both key lines still in it.
  EXPECT_EQ(findcallerip(mail), u"5.6.7.1");
}

TEST(LinkKeyLineTest, OnlyWellFormedCandidatesCount) {
  // Ends just after " at=", so that each case supplies the list and whatever follows it.
  const std::string head = "parlix-link: v2 addr=10.0.0.7 key=" + kHex + " at=";
  const struct {
    const char* name;
    std::string at;
    std::vector<LinkCandidate> candidates;  // empty: the line does not count
  } cases[] = {
      {"one", "10.0.0.2:4900", {{"10.0.0.2", 4900}}},
      {"IPv6 in its canonical form", "[2001:DB8:0:0::2]:1", {{"2001:db8::2", 1}}},
      {"eight",
       "1.0.0.1:1,1.0.0.2:1,1.0.0.3:1,1.0.0.4:1,1.0.0.5:1,1.0.0.6:1,1.0.0.7:1,1.0.0.8:1",
       {{"1.0.0.1", 1},
        {"1.0.0.2", 1},
        {"1.0.0.3", 1},
        {"1.0.0.4", 1},
        {"1.0.0.5", 1},
        {"1.0.0.6", 1},
        {"1.0.0.7", 1},
        {"1.0.0.8", 1}}},
      {"nine",
       "1.0.0.1:1,1.0.0.2:1,1.0.0.3:1,1.0.0.4:1,1.0.0.5:1,1.0.0.6:1,1.0.0.7:1,1.0.0.8:1,"
       "1.0.0.9:1",
       {}},
      {"none", "", {}},
      {"an empty one", "10.0.0.2:4900,", {}},
      {"no port", "10.0.0.2", {}},
      {"port 0", "10.0.0.2:0", {}},
      {"port 65536", "10.0.0.2:65536", {}},
      {"a port with a leading zero", "10.0.0.2:04900", {}},
      {"a name", "chat.example.org:4900", {}},
      {"IPv6 without brackets", "2001:db8::2:4900", {}},
      {"IPv4 in brackets", "[10.0.0.2]:4900", {}},
      {"a leading zero in IPv4", "10.0.0.02:4900", {}},
      {"a scope", "[fe80::1%eth0]:4900", {}},
      {"text after them", "10.0.0.2:4900 more", {}},
      {"an overlong one", "[" + std::string(300, '1') + "]:4900", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The message holds no v1 line to fall back on, so one bad candidate must leave nothing found,
    // even beside a good one.
    const auto found = find_key_line(from_utf8(head + c.at));
    if (c.candidates.empty()) {
      EXPECT_FALSE(found);
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->candidates, c.candidates);
  }
}

TEST(LinkKeyLineTest, NameableAddresses) {
  EXPECT_TRUE(nameable_in_key_line(u"192.168.100.200"));
  EXPECT_TRUE(nameable_in_key_line(u"chat.example.org"));
  EXPECT_FALSE(nameable_in_key_line(u""));
  // A space would end the address early when the line is read back.
  EXPECT_FALSE(nameable_in_key_line(u"10.0.0.7 "));
  EXPECT_FALSE(nameable_in_key_line(u"a*b"));
  // The last letter is U+00E9, beyond ASCII.
  EXPECT_FALSE(nameable_in_key_line(u"caf\u00e9"));
  // One character over the limit of 255.
  EXPECT_FALSE(nameable_in_key_line(String(256, u'a')));
}

}  // namespace
}  // namespace plx
