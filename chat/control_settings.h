// Which of parlix-chat's settings are the control's properties, and the way between them.
#pragma once

#include "chat/chat_options.h"
#include "control/parlix.h"

namespace plx::chat {

// from, smtp, pop, user, identity and address as the control holds them; the host's own
// settings stay empty.
ChatSettings read_control_settings(parlix& control);

// Sets the control's properties from `s`; the password is not among them.
void write_control_settings(parlix& control, const ChatSettings& s);

}  // namespace plx::chat
