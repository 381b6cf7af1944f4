// parlix-qt-chat: a chat window on Qt's loop. The options set up the components the window's
// control is made with; everything else is in the window.
#include <QApplication>
#include <QCommandLineParser>

#include "chat_window.h"
#include "link/link_security.h"
#include "platform/error.h"
#include "qt/qt_component_factory.h"
#include "qt/qt_values.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCommandLineParser options;
  options.setApplicationDescription("A chat with someone whose e-mail address you know.");
  options.addHelpOption();
  const QCommandLineOption link("link", "How to secure the conversation: off, offer, require.",
                                "how", "offer");
  const QCommandLineOption address(
      "address", "The address the invitation gives, e.g. 127.0.0.1 on one machine.", "address");
  const QCommandLineOption ca_file(
      "ca-file", "The certificate of the mail servers, besides the system's: the mail drop's.",
      "file");
  options.addOption(link);
  options.addOption(address);
  options.addOption(ca_file);
  options.process(app);

  // The window's control is made with the components of this thread: set them up first, and
  // keep them.
  const auto components = plx::qt::QtComponentFactory::of_this_thread();
  const auto security = plx::parse_link_security(options.value(link).toStdString());
  if (!security) options.showHelp(2);
  components->set_link_security(*security);
  try {
    components->set_advertised_address(plx::qt::to_string(options.value(address)));
    plx::MailSettings mail;
    mail.ca_file = options.value(ca_file).toStdString();
    components->set_mail_settings(mail);
  } catch (const plx::Error& e) {
    qCritical("parlix-qt-chat: %s", qPrintable(plx::qt::to_qstring(e.description())));
    return 2;
  }
  ChatWindow window;
  components->set_link_watch([&window](const plx::String&, bool secure) {
    window.setWindowTitle(plx::qt::to_qstring(secure ? plx::kSecureLinkText : plx::kPlainLinkText));
  });
  window.show();
  return app.exec();
}
