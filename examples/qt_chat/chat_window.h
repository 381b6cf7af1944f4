// The chat window: the mail settings of both roles, a call or a wait, the conversation. Its form
// (chat_window.ui) holds the control, which shows nothing while the program runs.
#pragma once

#include <functional>

#include <QWidget>

#include "ui_chat_window.h"

class ChatWindow : public QWidget {
  Q_OBJECT

 public:
  explicit ChatWindow(QWidget* parent = nullptr);

 private:
  enum class Role { None, Caller, Callee };

  void call();
  void wait();
  void send();
  void hang_up();
  // Runs a method of the control; its failure goes to the conversation instead of up the
  // stack, where Qt's code would meet it.
  void attempt(const std::function<void()>& step);
  void note(const QString& line);

  Ui::ChatWindow ui_;
  Role role_ = Role::None;
};
