/*
 * Table-driven tests of server-name parsing and of the mail text helpers. The first three tests
 * feed server names to parse_server_name and names_imap and compare host, port, TLS choice or the
 * exact refusal text. The others check mailboxes, status-text quoting and the DATA body, down to
 * its line ends, stuffed dots and chosen encoding. Most loops set a SCOPED_TRACE, so a failure
 * names the table row it came from.
 */
#include "mail/mail_text.h"

#include <string>

#include <gtest/gtest.h>

#include "mail/server_name.h"

namespace plx {
namespace {

TEST(ServerNameTest, FormsAndTheirPortsAndTls) {
  struct Case {
    const char* text;
    MailProtocol protocol;
    std::string host;
    std::uint16_t port;
    bool implicit_tls;
  };
  // A scheme decides TLS whatever the port is. Without one, the protocol's plain ports (25 and 587
  // for SMTP, 110 for POP3, 143 for IMAP) turn implicit TLS off and other ports leave it on, which
  // is why 587 is plain for SMTP but TLS for POP3. The rows also cover surrounding blanks, a
  // trailing slash, an upper-case scheme and an IPv6 address whose brackets are dropped.
  const Case cases[] = {
      {"smtp.example.org", MailProtocol::Smtp, "smtp.example.org", 465, true},
      {"smtp.example.org:587", MailProtocol::Smtp, "smtp.example.org", 587, false},
      {"smtp.example.org:25", MailProtocol::Smtp, "smtp.example.org", 25, false},
      {"smtp.example.org:2525", MailProtocol::Smtp, "smtp.example.org", 2525, true},
      {"smtps://smtp.example.org", MailProtocol::Smtp, "smtp.example.org", 465, true},
      {"SMTP://smtp.example.org/", MailProtocol::Smtp, "smtp.example.org", 587, false},
      {"smtp://127.0.0.1:2525", MailProtocol::Smtp, "127.0.0.1", 2525, false},
      {"  [::1]:25 ", MailProtocol::Smtp, "::1", 25, false},
      {"pop.example.org", MailProtocol::Pop3, "pop.example.org", 995, true},
      {"pop.example.org:110", MailProtocol::Pop3, "pop.example.org", 110, false},
      {"pop.example.org:587", MailProtocol::Pop3, "pop.example.org", 587, true},
      {"pop3://pop.example.org", MailProtocol::Pop3, "pop.example.org", 110, false},
      {"pop3s://pop.example.org:1995", MailProtocol::Pop3, "pop.example.org", 1995, true},
      {"imap.example.org", MailProtocol::Imap, "imap.example.org", 993, true},
      {"imap.example.org:143", MailProtocol::Imap, "imap.example.org", 143, false},
      {"imaps://imap.example.org", MailProtocol::Imap, "imap.example.org", 993, true},
      {"imap://127.0.0.1:1143/", MailProtocol::Imap, "127.0.0.1", 1143, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_server_name(c.text, c.protocol);
    // The parser returns either a ServerName or a refusal text. The assertion must come before
    // std::get<ServerName>, which would throw on a refusal; the refusal itself is read only when
    // the assertion fails, to be printed.
    ASSERT_TRUE(std::holds_alternative<ServerName>(parsed)) << std::get<std::string>(parsed);
    const auto& server = std::get<ServerName>(parsed);
    EXPECT_EQ(server.host, c.host);
    EXPECT_EQ(server.port, c.port);
    EXPECT_EQ(server.implicit_tls, c.implicit_tls);
  }
}

TEST(ServerNameTest, NamesThatCannotBeUsed) {
  struct Case {
    // A std::string rather than a const char*, so that the row with an embedded NUL keeps all 4 of
    // its bytes.
    std::string text;
    MailProtocol protocol;
    std::string refusal;
  };
  // Blanks alone count as not set. A name with a line break or NUL is refused without being
  // quoted, while the other bad names are shown in the refusal. 65536 is one more than a 16-bit
  // port can hold, and a scheme of another protocol is refused too.
  const Case cases[] = {
      {"", MailProtocol::Smtp, "the SMTP server is not set"},
      {"  ", MailProtocol::Pop3, "the POP3 server is not set"},
      {"mx\r\nRCPT", MailProtocol::Smtp, "the SMTP server name holds a line break or NUL"},
      {std::string("mx\0x", 4), MailProtocol::Pop3,
       "the POP3 server name holds a line break or NUL"},
      {"mx:0", MailProtocol::Smtp, "the SMTP server name is not valid: \"mx:0\""},
      {"mx:65536", MailProtocol::Smtp, "the SMTP server name is not valid: \"mx:65536\""},
      {"mx:", MailProtocol::Smtp, "the SMTP server name is not valid: \"mx:\""},
      {"mx host", MailProtocol::Smtp, "the SMTP server name is not valid: \"mx host\""},
      {"pop3://mx", MailProtocol::Smtp, "the SMTP server name is not valid: \"pop3://mx\""},
      {"smtp://", MailProtocol::Smtp, "the SMTP server name is not valid: \"smtp://\""},
      {"[::1", MailProtocol::Pop3, "the POP3 server name is not valid: \"[::1\""},
      {"pop3://mx", MailProtocol::Imap, "the IMAP server name is not valid: \"pop3://mx\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_server_name(c.text, c.protocol);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    EXPECT_EQ(std::get<std::string>(parsed), c.refusal);
  }
}

TEST(ServerNameTest, TheReadersServerNameTellsImapFromPop3) {
  struct Case {
    const char* text;
    bool imap;
  };
  const Case cases[] = {
      {"imaps://mail.example.org", true},
      {"IMAP://mail.example.org:1143", true},
      {"mail.example.org:993", true},
      {" mail.example.org:143", true},
      {"[::1]:993", true},
      {"imap.example.org", true},
      {"Imap.example.org:1993", true},
      {"pop3s://imap.example.org", false},
      {"pop.example.org", false},
      {"mail.example.org", false},
      {"mail.example.org:995", false},
      {"imapserver.example.org", false},
      {"127.0.0.1:1110", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(names_imap(c.text), c.imap);
  }
}

TEST(MailTextTest, PlausibleMailboxes) {
  for (const char* good : {"ann@example.org", "a.b+c@x", "\"odd\"@example.org"}) {
    EXPECT_TRUE(plausible_mailbox(good)) << good;
  }
  // Each row breaks one rule: a missing '@', an empty side, a blank, an angle bracket, a tab or
  // DEL. The tab matters because what follows it could read as a further parameter of the command.
  for (const char* bad : {"", "ann", "@example.org", "ann@", "ann @example.org", "<ann@x>",
                          "ann@x>", "ann@x\tNOTIFY", "ann@x\x7f"}) {
    EXPECT_FALSE(plausible_mailbox(bad)) << bad;
  }
}

TEST(MailTextTest, QuotingForStatusTexts) {
  EXPECT_EQ(printable("550 no\x01", kStatusText), "550 no?");
  // The two bytes of the last character are numbers 200 and 201, so the limit of 200 falls inside
  // it. The expected text keeps that character whole and then adds "...".
  const std::string long_text = std::string(199, 'x') + "\xc3\xa9" + "tail";
  EXPECT_EQ(printable(long_text, kStatusText), std::string(199, 'x') + "\xc3\xa9...");
}

TEST(MailTextTest, TheBodyOfDataIsStuffedAndEndsInCrlf) {
  struct Case {
    const char* name;
    std::string text;
    bool eight_bit_mime;
    std::string body;  // after the blank line that ends the headers
    const char* encoding;
  };
  // In the "dot lines" row, "." becomes ".." and "..x" becomes "...x", while the dot that ends
  // "end." is left alone. Empty text gives just the closing ".\r\n". A blank before a line end
  // becomes "=20" in quoted-printable, since mail systems may strip trailing blanks.
  const Case cases[] = {
      {"bare LF and lone CR become CRLF", "a\nb\r\nc", true, "a\r\nb\r\nc\r\n.\r\n", "8bit"},
      {"dot lines", ".\n..x\nend.", true, "..\r\n...x\r\nend.\r\n.\r\n", "8bit"},
      {"empty", "", true, ".\r\n", "8bit"},
      {"non-ASCII to a 7-bit server", "caf\xc3\xa9 = ok", false, "caf=C3=A9 =3D ok\r\n.\r\n",
       "quoted-printable"},
      {"a lone CR becomes CRLF", "a\rb", false, "a\r\nb\r\n.\r\n", "8bit"},
      {"a blank at a line's end in quoted-printable", "\xc3\xa9 \nb", false,
       "=C3=A9=20\r\nb\r\n.\r\n", "quoted-printable"},
      {"a line over 998 bytes", std::string(999, 'x'), true, "", "quoted-printable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = data_for({"a@x", "b@y", c.text, "D", "<i@x>"}, c.eight_bit_mime);
    // The headers hold no empty line, so the first double CRLF is where they end, and the body
    // starts 4 bytes further on.
    const auto blank = data.find("\r\n\r\n");
    ASSERT_NE(blank, std::string::npos);
    // An empty expected body means that only the encoding is checked, as in the 999-byte row, one
    // byte over the 8bit limit.
    if (!c.body.empty()) {
      EXPECT_EQ(data.substr(blank + 4), c.body);
    }
    EXPECT_NE(data.find(std::string("Content-Transfer-Encoding: ") + c.encoding + "\r\n"),
              std::string::npos);
  }
}

TEST(MailTextTest, LongLinesGoAsQuotedPrintableWithSoftBreaks) {
  const std::string text(2000, 'z');
  // The server takes 8BITMIME and the text is ASCII, so only the line length can make this false.
  EXPECT_FALSE(fits_8bit(text, true));
  const std::string qp = quoted_printable(text);
  std::size_t start = 0;
  std::string joined;
  // Undoes the soft breaks: 2000 bytes give 26 lines of 75 letters and "=", then one line of 50.
  // The final '=' can be dropped without doubt because an '=' in the text itself would appear as
  // "=3D".
  while (start < qp.size()) {
    const auto end = qp.find("\r\n", start);
    const std::string line = qp.substr(start, end - start);
    EXPECT_LE(line.size(), 76u);
    joined += line.back() == '=' ? line.substr(0, line.size() - 1) : line;
    start = end + 2;
  }
  EXPECT_EQ(joined, text);
}

}  // namespace
}  // namespace plx
