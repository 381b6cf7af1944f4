// The moments a message carries: reading the dates of its headers and the server's arrival
// time (IMAP's INTERNALDATE), and writing the date of a header.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace plx {

using MailTime = std::chrono::sys_seconds;

// An RFC 5322 date-time, with the obsolete forms of its section 4.3 that real mail still
// carries: no day of the week, no seconds, a two- or three-digit year, a zone name (UT, GMT,
// EST ... PDT), comments in parentheses. Nothing when the text is no such date, names an
// impossible one (31 Feb, 25:00) or has no zone that says its offset (none, a military letter):
// such a date could be hours off.
std::optional<MailTime> parse_mail_date(std::string_view text);

// IMAP's date-time, without its quotes: "17-Jul-1996 02:44:25 -0700" (the day may be one digit
// after a blank).
std::optional<MailTime> parse_internal_date(std::string_view text);

// When a message arrived, read from its header block (all that precedes the blank line; line
// ends LF or CRLF, folded lines allowed): the date stamped by the topmost Received header, the
// receiving server's own, else the Date header, which is the sender's clock. Nothing when
// neither is readable.
std::optional<MailTime> arrival_in_headers(std::string_view headers);

// The date as RFC 5322 writes it, in UTC: "Sun, 20 Dec 2026 23:19:06 +0000".
std::string rfc5322_date(std::chrono::system_clock::time_point when);

// The clock's time now, to the second.
MailTime wall_now();

}  // namespace plx
