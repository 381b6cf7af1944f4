// Two ParlixWidgets on Qt's loop meet through the mail drop and chat: the caller's invitation
// goes out through the drop's SMTP, the callee finds it in its POP3 mailbox and connects on the
// chat port, with the invitation's key for a secure link. The drop runs on a thread of its
// own; everything of the widgets runs on Qt's loop. In a network namespace of the test's own,
// where port 4900 is free and the drop listens on its loopback.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "qt/parlix_widget.h"
#include "qt/qt_component_factory.h"
#include "testing/maildrop/running_drop.h"
#include "testing/net/private_network.h"

namespace plx {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;

// Runs Qt's loop until `done` or `limit`; a short timer wakes it to look at `done`.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QElapsedTimer clock;
  clock.start();
  QTimer look;
  look.start(10);
  while (!done() && clock.elapsed() < limit.count()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return done();
}

// A widget and what it told its host.
struct Heard {
  explicit Heard(ComponentFactory& components) : widget(components) {
    QObject::connect(&widget, &ParlixWidget::qconnecttostatus,
                     [this](const QString& s) { connect_status.push_back(s.toStdString()); });
    QObject::connect(&widget, &ParlixWidget::qlistenstatus,
                     [this](const QString& s) { listen_status.push_back(s.toStdString()); });
    QObject::connect(&widget, &ParlixWidget::qmessagereceived,
                     [this](const QString& m) { text += m; });
  }
  ParlixWidget widget;
  std::vector<std::string> connect_status;
  std::vector<std::string> listen_status;
  QString text;
};

std::string joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& t : texts) all += "\n  " + t;
  return all;
}

TEST(QtConversationTest, TwoWidgetsMeetThroughTheMailDropAndChatOnASecureLink) {
  if (!test::in_private_network()) return;
  maildrop::test::RunningDrop drop(maildrop::test::test_options());
  // Each meeting has a callee of its own, who starts from an empty mailbox.
  drop.on_loop([&] {
    drop->add_user("ann", "drop-pw");
    drop->add_user("cat", "drop-pw");
  });
  const std::string ca_file = "/tmp/parlix-qt-conversation-" + std::to_string(getpid()) + ".pem";
  std::ofstream(ca_file) << drop->certificate_pem();
  const std::string at = "127.0.0.1:";
  const struct Route {
    std::string smtp, pop3, callee;
    LinkSecurity security;
  } kRoutes[] = {
      {"smtps://" + at + std::to_string(drop->smtps_port()),
       "pop3s://" + at + std::to_string(drop->pop3s_port()), "ann", LinkSecurity::require},
      {"smtp://" + at + std::to_string(drop->smtp_port()),
       "pop3://" + at + std::to_string(drop->pop3_port()), "cat", LinkSecurity::offer},
  };
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.smtp + " and " + route.pop3 + ", link " + to_string(route.security));
    qt::QtComponentFactory components;
    components.set_advertised_address(u"127.0.0.1");
    MailSettings settings;
    settings.ca_file = ca_file;
    settings.smtp_username = "bob";
    settings.smtp_password = "secret";
    components.set_mail_settings(settings);
    components.set_link_security(route.security);
    std::vector<bool> secure_links;
    components.set_link_watch([&](const String&, bool secure) { secure_links.push_back(secure); });

    Heard bob(components);
    bob.widget.set_qhostemail("bob@drop.test");
    bob.widget.set_QSMTPMAILSERVER(QString::fromStdString(route.smtp));
    bob.widget.set_qconnecttoemail(QString::fromStdString(route.callee + "@drop.test"));
    bob.widget.qconnect();
    ASSERT_TRUE(run_until([&] { return !bob.connect_status.empty(); }, 30s));
    ASSERT_THAT(bob.connect_status, ElementsAre("waitnig for response..."));

    Heard ann(components);
    ann.widget.set_QPOPMAILSERVER(QString::fromStdString(route.pop3));
    ann.widget.set_qusername(QString::fromStdString(route.callee));
    ann.widget.set_qpassword("drop-pw");
    ann.widget.qlisten();
    ASSERT_TRUE(run_until(
        [&] { return bob.connect_status.size() == 2 && ann.listen_status.size() >= 3; }, 60s))
        << "bob heard: " << joined(bob.connect_status)
        << "\nann heard: " << joined(ann.listen_status);
    EXPECT_EQ(bob.connect_status[1],
              "a connection established with the person you are trying to call");
    EXPECT_THAT(ann.listen_status, Contains("address of person trying to call has been found"));
    EXPECT_EQ(ann.listen_status.back(),
              "a connection was made with someone attempting to call you");
    EXPECT_THAT(secure_links, ElementsAre(true, true));

    ann.widget.qwsendmessage(u8"hello from ann \u00e9");
    ASSERT_TRUE(run_until([&] { return bob.text.size() >= 16; }, 20s));
    EXPECT_EQ(bob.text, QString::fromUtf8(u8"hello from ann \u00e9"));
    bob.widget.qcsendmessage("and from bob");
    ASSERT_TRUE(run_until([&] { return ann.text.size() >= 12; }, 20s));
    EXPECT_EQ(ann.text, "and from bob");
    bob.widget.connectorclose();
    ann.widget.waiterclose();
  }
  std::remove(ca_file.c_str());
}

}  // namespace
}  // namespace plx
