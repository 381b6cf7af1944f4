/*
 * Checks the date readers and the writer around one fixed moment, kMoment, written in different
 * zones, forms and header layouts. The reading tests walk tables of rows whose expected value is
 * that moment, a stated shift from it, or nothing. The writing test feeds the writer's output back
 * to parse_mail_date() and also compares it with literal strings, which pin the exact form.
 */
#include "mail/mail_date.h"

#include <gtest/gtest.h>

namespace plx {
namespace {

using namespace std::chrono;

// 20 Dec 2026 23:19:06 UTC.
const MailTime kMoment = sys_days(2026y / December / 20) + hours(23) + minutes(19) + seconds(6);

// One row of a table: name marks the row in a failure message, and an empty expected means that no
// date may come back.
struct DateCase {
  const char* name;
  const char* text;
  std::optional<MailTime> expected;
};

// The shifted rows follow from kMoment's 23:19:06: a time without seconds is 6 seconds earlier,
// the leap second is read as 23:19:59 and so 53 later, and day 6 is 14 days before day 20.
TEST(MailDate, ReadsTheFormsRealMailCarries) {
  const DateCase kCases[] = {
      {"RFC 5322", "Sun, 20 Dec 2026 23:19:06 +0000", kMoment},
      {"offset east", "Mon, 21 Dec 2026 00:49:06 +0130", kMoment},
      {"offset west", "Sun, 20 Dec 2026 18:19:06 -0500", kMoment},
      {"no weekday", "20 Dec 2026 23:19:06 +0000", kMoment},
      {"no seconds", "Sun, 20 Dec 2026 23:19 +0000", kMoment - seconds(6)},
      {"zone name", "Sun, 20 Dec 2026 15:19:06 PST", kMoment},
      {"GMT", "Sun, 20 Dec 2026 23:19:06 GMT", kMoment},
      {"two-digit year", "Sun, 20 Dec 26 23:19:06 +0000", kMoment},
      {"comment and blanks", "  Sun,  20 dec 2026 23:19:06 +0000 (UTC)  ", kMoment},
      {"one-digit day", "Sun, 6 Dec 2026 23:19:06 +0000", kMoment - days(14)},
      {"leap second", "Sun, 20 Dec 2026 23:19:60 +0000", kMoment + seconds(53)},
      {"no zone", "Sun, 20 Dec 2026 23:19:06", std::nullopt},
      {"military zone", "Sun, 20 Dec 2026 23:19:06 Z", std::nullopt},
      {"unknown zone", "Sun, 20 Dec 2026 23:19:06 CET", std::nullopt},
      {"31 February", "31 Feb 2026 10:00:00 +0000", std::nullopt},
      {"hour 25", "20 Dec 2026 25:00:00 +0000", std::nullopt},
      {"no month", "20 Foo 2026 10:00:00 +0000", std::nullopt},
      {"garbage", "yesterday, around noon", std::nullopt},
      {"empty", "", std::nullopt},
      {"open comment", "Sun, 20 Dec 2026 23:19:06 +0000 (", kMoment},
  };
  for (const DateCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_mail_date(c.text), c.expected);
  }
}

TEST(MailDate, WritesWhatItReads) {
  // The count of seconds stands apart from kMoment's calendar arithmetic: 20807 days * 86400 +
  // 83946 = 1797808746.
  EXPECT_EQ(rfc5322_date(system_clock::from_time_t(1797808746)), "Sun, 20 Dec 2026 23:19:06 +0000");
  const MailTime moments[] = {
      kMoment,
      sys_days(2024y / February / 29) + hours(0) + minutes(0) + seconds(0),
      sys_days(1999y / December / 31) + hours(23) + minutes(59) + seconds(59),
      sys_days(2027y / January / 4) + hours(9) + minutes(5) + seconds(7),
  };
  for (const MailTime& moment : moments) {
    const std::string text = rfc5322_date(moment);
    SCOPED_TRACE(text);
    // An optional compared with a plain value is unequal when empty, so a refused text fails here
    // without being dereferenced.
    EXPECT_EQ(parse_mail_date(text), moment);
  }
  EXPECT_EQ(rfc5322_date(system_clock::time_point(kMoment) + milliseconds(999)),
            "Sun, 20 Dec 2026 23:19:06 +0000")
      << "to the second, not rounded";
}

// The year must have four digits here, so "26" is refused though parse_mail_date() takes it. The
// blank before a one-digit day is part of the form.
TEST(MailDate, ReadsImapInternalDates) {
  const DateCase kCases[] = {
      {"two-digit day", "20-Dec-2026 23:19:06 +0000", kMoment},
      {"offset", "21-Dec-2026 01:19:06 +0200", kMoment},
      {"blank and one digit", " 6-Dec-2026 23:19:06 +0000", kMoment - days(14)},
      {"two-digit year", "20-Dec-26 23:19:06 +0000", std::nullopt},
      {"no zone", "20-Dec-2026 23:19:06", std::nullopt},
      {"garbage", "NIL", std::nullopt},
  };
  for (const DateCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_internal_date(c.text), c.expected);
  }
}

// The second Received stamp is 5 seconds earlier and the Date over an hour earlier than kMoment,
// so picking the wrong field shows in the result.
TEST(MailDate, ArrivalIsTheTopmostReceivedStampElseTheDate) {
  const DateCase kCases[] = {
      {"received over date",
       "Return-Path: <a@b.test>\r\n"
       "Received: from mx.example.test by pop.example.test; Sun, 20 Dec 2026 23:19:06 +0000\r\n"
       "Received: from laptop by mx.example.test; Sun, 20 Dec 2026 23:19:01 +0000\r\n"
       "Date: Sun, 20 Dec 2026 22:00:00 +0000\r\n",
       kMoment},
      {"folded received",
       "Received: from mx.example.test\r\n\tby pop.example.test with ESMTPS id 1;\r\n"
       " Sun, 20 Dec 2026 23:19:06 +0000\r\n"
       "Date: Sun, 20 Dec 2026 22:00:00 +0000\r\n",
       kMoment},
      {"date only, bare LF", "From: a@b.test\nDate: Sun, 20 Dec 2026 23:19:06 +0000\n", kMoment},
      {"unreadable received, date",
       "Received: by x; someday\r\nDate: 20 Dec 2026 23:19:06 +0000\r\n", kMoment},
      {"header names of any case", "DATE: Sun, 20 Dec 2026 23:19:06 +0000\r\n", kMoment},
      {"stops at the body", "From: a@b.test\r\n\r\nDate: Sun, 20 Dec 2026 23:19:06 +0000\r\n",
       std::nullopt},
      {"neither", "From: a@b.test\r\nSubject: hello\r\n", std::nullopt},
      {"unreadable date", "Date: soon\r\n", std::nullopt},
  };
  for (const DateCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(arrival_in_headers(c.text), c.expected);
  }
}

}  // namespace
}  // namespace plx
