/*
 * Pins the exact mail sentence and the rule that finds an address between two asterisks. Composing
 * and finding are also run against each other, which shows that an address of 15 units survives
 * the trip and one of 16 does not. The table is repeated at shifted positions because the search
 * works in blocks.
 */
#include "platform/invitation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plx {
namespace {

TEST(MakeInvitation, SentenceAddressEndMark) {
  EXPECT_EQ(makeinvitation(u"10.0.0.7"), u"you have received a request to connect from *10.0.0.7*");
  // 45 units up to the first asterisk, 8 of address and the closing asterisk make 54.
  EXPECT_EQ(makeinvitation(u"10.0.0.7").size(), 54u);
  EXPECT_EQ(makeinvitation(u""), u"you have received a request to connect from **");
  // Nothing is escaped, so findcallerip would read only "a" back from this one.
  EXPECT_EQ(makeinvitation(u"a*b"), u"you have received a request to connect from *a*b*");
}

TEST(FindCallerIp, TheFirstAsteriskWithAnotherWithinSixteen) {
  struct Case {
    const char* name;
    String message;
    std::optional<String> found;
  };
  const Case kCases[] = {
      {"empty", u"", std::nullopt},
      {"no asterisk", u"hello", std::nullopt},
      {"no closing asterisk", u"call me at *10.0.0.1", std::nullopt},
      {"asterisk as last character", u"abc*", std::nullopt},
      {"empty address", u"**", u""},
      {"invitation", u"you have received a request to connect from *10.1.2.3*", u"10.1.2.3"},
      {"fourteen between", u"*192.168.10.100*", u"192.168.10.100"},
      {"longest address", u"*255.255.255.255*", u"255.255.255.255"},
      {"fourteen letters", u"*abcdefghijklmn*", u"abcdefghijklmn"},
      {"fifteen letters", u"*abcdefghijklmno*", u"abcdefghijklmno"},
      {"sixteen between", u"*abcdefghijklmnop*", std::nullopt},
      {"first invitation wins", u"*1.2.3.4* and *5.6.7.8*", u"1.2.3.4"},
      {"closing asterisk opens nothing", u"*ab*cd*", u"ab"},
      {"spaces kept", u"x* 10.0.0.9 *y", u" 10.0.0.9 "},
      {"first asterisk fails, second succeeds", u"* then some long *1.2.3.4*", u"1.2.3.4"},
      {"failed run, then a run closed by the next", u"*abcdefghijklmnopq* then *10.0.0.7*",
       u" then "},
      {"composed from fifteen", makeinvitation(u"192.168.100.200"), u"192.168.100.200"},
      {"composed from sixteen", makeinvitation(u"192.168.100.2000"), std::nullopt},
      {"non-ASCII between", u"*\u00e9t\u00e9*", u"\u00e9t\u00e9"},
      {"units that hold the asterisk's byte are no asterisks", u"\u2A2A1.2\u2A2A *3.4*", u"3.4"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(findcallerip(c.message), c.found);
    // The scan goes many units at a time: the same anywhere in a longer text.
    for (std::size_t before = 1; before <= 70; ++before) {
      SCOPED_TRACE(::testing::Message() << before << " units before");
      // Up to 70 units in front move the asterisks through every place in a block of 32. The 40
      // behind hold no asterisk, so they cannot close a run left open.
      EXPECT_EQ(findcallerip(String(before, u'x') + c.message + String(40, u'y')), c.found);
    }
  }
}

TEST(FindCallerIp, ScansAMessageOfAnyLengthInFull) {
  // Past the 32767 units that a 16-bit length could count.
  String message(100000, u'x');
  message += u"*10.9.8.7*";
  EXPECT_EQ(findcallerip(message), u"10.9.8.7");
  String asterisks(70000, u'*');
  // The first two asterisks enclose an empty text, which counts as found and differs from nothing.
  EXPECT_EQ(findcallerip(asterisks), u"");
}

}  // namespace
}  // namespace plx
