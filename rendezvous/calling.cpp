// The calling side: mail the invitation, listen on the chat port, accept the first caller.
#include "control/parlix.h"
#include "platform/invitation.h"
#include "rendezvous/chat_port.h"

namespace plx {

void parlix::qconnect() {
  qemail->set_fromaddress(stored_.qhostemail);
  qemail->set_smtpserver(stored_.QSMTPMAILSERVER);
  qemail->set_toaddress(stored_.qconnecttoemail);
  const String localip = Winsock11->LocalIP();
  qemail->set_messagetext(makeinvitation(localip));
  qemail->sendmail();
  Winsock11->set_LocalPort(kChatPort);
  Winsock11->Listen();
}

void parlix::qemail_statuschange(const String& statusinfo) {
  raise_qconnecttostatus(statusinfo == kEmailSent ? String(u"waitnig for response...")
                                                  : statusinfo);
}

void parlix::Winsock11_ConnectionRequest(std::int32_t requestID) {
  // Closing the listener first means one qconnect leads to at most one conversation.
  if (Winsock11->State() != winsock_state::Closed) Winsock11->Close();
  Winsock11->Accept(requestID);
  raise_qconnecttostatus(u"a connection established with the person you are trying to call");
}

}  // namespace plx
