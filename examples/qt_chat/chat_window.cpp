/*
 * Connects the form's buttons to the control and writes what the control reports into the
 * conversation. Starting a call or a wait copies the form's fields into the control and records
 * the role, which later decides which send and close methods are used. Calls that connect, listen,
 * send or close go through attempt, which turns a plx::Error into a line of the conversation.
 */
#include "chat_window.h"

#include "platform/error.h"
#include "qt/qt_values.h"

ChatWindow::ChatWindow(QWidget* parent) : QWidget(parent) {
  ui_.setupUi(this);
  connect(ui_.call, &QPushButton::clicked, this, &ChatWindow::call);
  connect(ui_.wait, &QPushButton::clicked, this, &ChatWindow::wait);
  connect(ui_.send, &QPushButton::clicked, this, &ChatWindow::send);
  connect(ui_.message, &QLineEdit::returnPressed, this, &ChatWindow::send);
  connect(ui_.hangUp, &QPushButton::clicked, this, &ChatWindow::hang_up);
  connect(ui_.parlix, &plx::ParlixWidget::qconnecttostatus, this,
          [this](const QString& status) { note(tr("call: %1").arg(status)); });
  connect(ui_.parlix, &plx::ParlixWidget::qlistenstatus, this,
          [this](const QString& status) { note(tr("wait: %1").arg(status)); });
  connect(ui_.parlix, &plx::ParlixWidget::qmessagereceived, this,
          [this](const QString& text) { note(tr("them: %1").arg(text)); });
}

void ChatWindow::call() {
  ui_.parlix->set_qhostemail(ui_.ownAddress->text());
  ui_.parlix->set_qconnecttoemail(ui_.peerAddress->text());
  ui_.parlix->set_QSMTPMAILSERVER(ui_.smtpServer->text());
  role_ = Role::Caller;
  attempt([this] { ui_.parlix->qconnect(); });
}

void ChatWindow::wait() {
  ui_.parlix->set_QPOPMAILSERVER(ui_.popServer->text());
  ui_.parlix->set_qusername(ui_.user->text());
  ui_.parlix->set_qpassword(ui_.password->text());
  role_ = Role::Callee;
  attempt([this] { ui_.parlix->qlisten(); });
}

void ChatWindow::send() {
  const QString text = ui_.message->text();
  // Without a role there is no side to send as, and an empty line is dropped silently.
  if (text.isEmpty() || role_ == Role::None) return;
  attempt([&] {
    if (role_ == Role::Caller) {
      ui_.parlix->qcsendmessage(text);
    } else {
      ui_.parlix->qwsendmessage(text);
    }
    // Reached only when the control's send did not throw, so a text that failed is not shown as
    // said and stays in the input field for another try.
    note(tr("me: %1").arg(text));
    ui_.message->clear();
  });
}

void ChatWindow::hang_up() {
  attempt([this] {
    if (role_ == Role::Caller) ui_.parlix->connectorclose();
    if (role_ == Role::Callee) ui_.parlix->waiterclose();
  });
  // Since attempt swallows a plx::Error, the role is cleared even when closing fails.
  role_ = Role::None;
}

void ChatWindow::attempt(const std::function<void()>& step) {
  try {
    step();
  } catch (const plx::Error& e) {
    note(tr("error %1: %2").arg(e.number()).arg(plx::qt::to_qstring(e.description())));
  }
}

void ChatWindow::note(const QString& line) {
  ui_.conversation->appendPlainText(line);
}
