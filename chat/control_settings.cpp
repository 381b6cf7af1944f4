/*
 * Copies six settings between ChatSettings and the control's properties, converting from the
 * control's strings to UTF-8 on reading and back on writing.
 */
#include "chat/control_settings.h"

#include "platform/text.h"

namespace plx::chat {

ChatSettings read_control_settings(parlix& c) {
  ChatSettings s;
  s.from = to_utf8(c.qhostemail());
  s.smtp = to_utf8(c.QSMTPMAILSERVER());
  s.pop = to_utf8(c.QPOPMAILSERVER());
  s.user = to_utf8(c.qusername());
  s.identity = to_utf8(c.qyouridentity());
  s.address = to_utf8(c.qconnecttoemail());
  return s;
}

// An empty setting is written like any other, not skipped.
void write_control_settings(parlix& c, const ChatSettings& s) {
  c.set_qhostemail(from_utf8(s.from));
  c.set_QSMTPMAILSERVER(from_utf8(s.smtp));
  c.set_QPOPMAILSERVER(from_utf8(s.pop));
  c.set_qusername(from_utf8(s.user));
  c.set_qyouridentity(from_utf8(s.identity));
  c.set_qconnecttoemail(from_utf8(s.address));
}

}  // namespace plx::chat
