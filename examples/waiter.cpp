// The smallest host of parlix: a form with one control that waits for a call, shows what
// happens and answers every line it receives.
//   PARLIX_PASSWORD=secret parlix-example pop3://127.0.0.1:1110 bob [CA_FILE]
#include <cstdlib>
#include <iostream>

#include <asio/io_context.hpp>

#include "components/asio_component_factory.h"
#include "container/form.h"
#include "mail/mail_settings.h"
#include "platform/error.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  const char* password = std::getenv("PARLIX_PASSWORD");
  if (argc < 3 || argc > 4 || password == nullptr) {
    std::cerr << "usage: PARLIX_PASSWORD=... parlix-example POP_SERVER USER [CA_FILE]\n";
    return 2;
  }
  asio::io_context io;  // the host's user-interface thread: everything runs on it
  plx::AsioComponentFactory components(io);  // timers, sockets and mail on that loop
  plx::Form form(components, plx::FormMode::Run);
  if (argc == 4) {
    plx::MailSettings mail;
    mail.ca_file = argv[3];  // e.g. the mail drop's certificate
    components.set_mail_settings(mail);
  }
  plx::parlix& chat = form.add(u"chat1");

  chat.events().on_qlistenstatus(
      [](const plx::String& s) { std::cout << "status: " << plx::to_utf8(s) << std::endl; });
  chat.events().on_qmessagereceived([&chat](const plx::String& text) {
    std::cout << "received: " << plx::to_utf8(text) << std::flush;
    chat.qwsendmessage(u"you said: " + text);  // handlers may call the control back
  });

  try {
    chat.set_QPOPMAILSERVER(plx::from_utf8(argv[1]));
    chat.set_qusername(plx::from_utf8(argv[2]));
    chat.set_qpassword(plx::from_utf8(password));
    chat.qlisten();  // from now on the mailbox is read one message every 2222 ms
  } catch (const plx::Error& e) {
    std::cerr << "parlix-example: " << plx::to_utf8(e.description()) << "\n";
    return 1;
  }
  io.run();  // until the process is stopped
}
