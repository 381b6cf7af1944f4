/*
 * Plays the server side of an IMAP session from a script. For each connection a callback sends the
 * greeting and installs a line handler, which records the line, then treats it as the continuation
 * of an IDLE or AUTHENTICATE under way, then looks for a scripted answer, and last falls back to
 * the built-in ones. The script is shared by all connections and held by reference, so it must
 * outlive the server; what a single connection is waiting for is kept apart in State. new_mail()
 * is the one path that speaks without a command.
 */
#include "testing/mail/scripted_imap_server.h"

#include <cctype>

namespace plx::test {
namespace {

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Gathers six bits per digit and puts out a byte as soon as eight are there. "cHc=" has the digits
// 28, 7 and 28: after the second, 12 bits give "p" and leave 4; after the third, 10 bits give "w".
// The "=" is no digit and ends the loop, and the 2 bits left are dropped.
std::string base64_decoded(const std::string& text) {
  static const std::string kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    const std::size_t digit = kDigits.find(c);
    if (digit == std::string::npos) break;
    value = value << 6 | static_cast<unsigned>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xff);
    }
  }
  return out;
}

std::string with_tag(std::string reply, const std::string& tag) {
  for (std::size_t at = reply.find("%t"); at != std::string::npos; at = reply.find("%t", at)) {
    reply.replace(at, 2, tag);
  }
  return reply;
}

// The numbers of "a:b", "a" or "a:*" over a mailbox of `count`.
std::pair<std::size_t, std::size_t> range_of(const std::string& set, std::size_t count) {
  // Over five messages "2:*" gives {2, 5} and "3" gives {3, 3}. The bounds are not checked against
  // the mailbox here; the FETCH loop does that. Text that does not start with a number makes
  // std::stoul throw.
  const std::size_t colon = set.find(':');
  const std::size_t first = std::stoul(set.substr(0, colon));
  if (colon == std::string::npos) return {first, first};
  const std::string last = set.substr(colon + 1);
  return {first, last == "*" ? count : std::stoul(last)};
}

// Decides how the next line of a connection is read: as a command, as the end of IDLE or as the
// credentials asked for.
struct State {
  bool idling = false;
  std::string idle_tag;
  bool authenticate_pending = false;
  std::string authenticate_tag;
};

}  // namespace

std::unique_ptr<ScriptedServer> imap_server(asio::io_context& io, ImapScript& script,
                                            const std::string& address) {
  return std::make_unique<ScriptedServer>(
      io,
      [&script](const std::shared_ptr<ScriptedConnection>& c) {
        if (auto it = script.trickles.find(""); it != script.trickles.end()) {
          c->trickle(it->second);
        } else {
          c->send(script.greeting);
        }
        // The handler is stored in the connection itself; a shared pointer in it would form a
        // cycle, and the connection would not be freed.
        std::weak_ptr<ScriptedConnection> weak = c;
        auto state = std::make_shared<State>();
        c->on_line = [&script, weak, state](const std::string& line) {
          auto c = weak.lock();
          if (!c) return;
          script.commands.push_back(line);
          // Shared by LOGIN and both forms of AUTHENTICATE, so that `logins` counts successes the
          // same way for each.
          const auto login = [&](const std::string& tag, bool ok) {
            if (ok) ++script.logins;
            c->send(ok ? tag + " OK [CAPABILITY " + script.capabilities + "] Logged in\r\n"
                       : tag + " NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
          };
          // During IDLE lines other than DONE are recorded but not answered, even if the script
          // has a reply for them.
          if (state->idling) {
            if (upper(line) == "DONE") {
              state->idling = false;
              c->send(state->idle_tag + " OK Idle completed.\r\n");
            }
            return;
          }
          // This line has no tag, so it must be taken before the split into tag and command. The
          // flag is cleared first: after a refusal the next line is a command again.
          if (state->authenticate_pending) {
            state->authenticate_pending = false;
            const std::string plain = base64_decoded(line);
            // In SASL PLAIN the password follows the last zero byte. The user name is not
            // compared. Without a zero byte, npos + 1 is 0 and the whole text is compared.
            return login(state->authenticate_tag,
                         plain.substr(plain.rfind('\0') + 1) == script.password);
          }
          const std::size_t blank = line.find(' ');
          const std::string tag = line.substr(0, blank);
          std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
          // "UID FETCH" is dispatched as FETCH, and the scripts name it so; the FETCH branch looks
          // at the raw line again to tell the two apart.
          if (upper(rest.substr(0, 4)) == "UID ") rest = rest.substr(4);
          const std::string word = upper(rest.substr(0, rest.find(' ')));
          const std::string argument =
              rest.size() > word.size() ? rest.substr(word.size() + 1) : "";
          // Scripted answers replace the state changes too: with a reply for AUTHENTICATE or IDLE,
          // the next line is read as an ordinary command.
          if (auto it = script.replies.find(word); it != script.replies.end()) {
            c->send(with_tag(it->second, tag));
            return;
          }
          if (auto it = script.trickles.find(word); it != script.trickles.end()) {
            return c->trickle(it->second);
          }
          if (script.hang_ups.count(word)) return c->close();
          const std::size_t count = script.mailbox.size();
          if (word == "CAPABILITY") {
            return c->send("* CAPABILITY " + script.capabilities + "\r\n" + tag + " OK done\r\n");
          }
          if (word == "AUTHENTICATE") {
            // With an initial response the credentials follow the mechanism on the same line;
            // otherwise "+" asks for them and the next line brings them.
            const std::size_t space = argument.find(' ');
            if (space == std::string::npos) {
              state->authenticate_pending = true;
              state->authenticate_tag = tag;
              return c->send("+ \r\n");
            }
            const std::string plain = base64_decoded(argument.substr(space + 1));
            return login(tag, plain.substr(plain.rfind('\0') + 1) == script.password);
          }
          if (word == "LOGIN") {
            // The password must come last and in quotes; the user name before it is not compared.
            return login(tag, argument.ends_with(" \"" + script.password + "\""));
          }
          if (word == "EXAMINE") {
            return c->send("* FLAGS (\\Seen)\r\n* " + std::to_string(count) +
                           " EXISTS\r\n* OK [UIDVALIDITY 1] ok\r\n" + tag +
                           " OK [READ-ONLY] Examine completed\r\n");
          }
          if (word == "FETCH") {
            const std::string set = argument.substr(0, argument.find(' '));
            const bool uid_fetch = upper(line.substr(blank + 1, 4)) == "UID ";
            auto [first, last] = range_of(set, count);
            std::string reply;
            // Unique ids equal positions, so one range serves both forms. "4:*" over three
            // messages becomes {4, 3}: the loop does not run, and just the tagged OK is sent.
            for (std::size_t n = first; n <= last && n <= count; ++n) {
              if (n < 1) continue;
              const ImapScript::Message& m = script.mailbox[n - 1];
              if (uid_fetch) {
                // The number in braces is the exact byte count of the text after the line break;
                // the client reads that many bytes before it expects the ")".
                reply += "* " + std::to_string(n) + " FETCH (UID " + std::to_string(n) +
                         " BODY[] {" + std::to_string(m.text.size()) + "}\r\n" + m.text + ")\r\n";
              } else {
                reply += "* " + std::to_string(n) + " FETCH (UID " + std::to_string(n) +
                         " INTERNALDATE \"" + m.internal_date + "\")\r\n";
              }
            }
            return c->send(reply + tag + " OK Fetch completed.\r\n");
          }
          if (word == "NOOP") {
            return c->send("* " + std::to_string(count) + " EXISTS\r\n" + tag + " OK NOOP\r\n");
          }
          if (word == "IDLE") {
            state->idling = true;
            state->idle_tag = tag;
            script.idling.push_back(c);
            return c->send("+ idling\r\n");
          }
          if (word == "LOGOUT") {
            c->send("* BYE Logging out\r\n" + tag + " OK Logout completed.\r\n");
            return c->close();
          }
          c->send(tag + " BAD unknown command\r\n");
        };
      },
      address);
}

void new_mail(ImapScript& script, ImapScript::Message message) {
  // Added before the announcement, so the count includes it: with two messages there already, the
  // clients hear "* 3 EXISTS". Connections that are gone fail the lock and are skipped.
  script.mailbox.push_back(std::move(message));
  for (const auto& weak : script.idling) {
    if (auto c = weak.lock()) c->send("* " + std::to_string(script.mailbox.size()) + " EXISTS\r\n");
  }
}

}  // namespace plx::test
