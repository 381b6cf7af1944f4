// Test support: a small IMAP server on 127.0.0.1 or an address of a network namespace the test
// made (a port the system picks) that follows a
// script and can misbehave, on the test's own loop. It speaks just what the IMAP reader asks:
// CAPABILITY, AUTHENTICATE PLAIN, LOGIN, EXAMINE, FETCH of UID and INTERNALDATE, UID FETCH of
// BODY.PEEK[], NOOP, IDLE and LOGOUT. Message n has unique id n.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <asio/io_context.hpp>

#include "testing/mail/scripted_mail_server.h"

namespace plx::test {

struct ImapScript {
  struct Message {
    std::string text;
    std::string internal_date = "20-Dec-2026 23:00:00 +0000";
  };
  std::vector<Message> mailbox;  // 1 is the oldest
  std::string greeting = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR IDLE] ready\r\n";
  std::string capabilities = "IMAP4rev1 AUTH=PLAIN SASL-IR IDLE";
  std::string password = "pw";
  // Replies by command word ("AUTHENTICATE", "EXAMINE", "IDLE", ...) instead of the usual
  // ones, "%t" standing for the command's tag; an empty reply: nothing is said.
  std::map<std::string, std::string> replies;
  // Answers by command word that trickle instead (without a tagged end); "" in place of the
  // greeting.
  std::map<std::string, Trickle> trickles;
  // Command words answered by closing the connection.
  std::set<std::string> hang_ups;

  std::vector<std::string> commands;  // every line the client sent, in order
  int logins = 0;                     // logins that worked
  // Connections in IDLE now, told of new mail by new_mail().
  std::vector<std::weak_ptr<ScriptedConnection>> idling;
};

std::unique_ptr<ScriptedServer> imap_server(asio::io_context& io, ImapScript& script,
                                            const std::string& address = "127.0.0.1");

// Adds a message as the newest one and tells the connections in IDLE ("* n EXISTS").
void new_mail(ImapScript& script, ImapScript::Message message);

}  // namespace plx::test
