// The conversation: each role sends, receives, sees errors and closes on its own socket.
#include "control/parlix.h"

namespace plx {

void parlix::qcsendmessage(const String& newoutgoingmessage) {
  Winsock11->SendData(newoutgoingmessage);
}

void parlix::qwsendmessage(const String& newoutgoingmessage) {
  Winsock12->SendData(newoutgoingmessage);
}

void parlix::connectorclose() {
  Winsock11->Close();
}

void parlix::waiterclose() {
  Winsock12->Close();
}

void parlix::Winsock11_DataArrival(std::int32_t) {
  raise_qmessagereceived(Winsock11->GetData());
}

void parlix::Winsock12_DataArrival(std::int32_t) {
  raise_qmessagereceived(Winsock12->GetData());
}

void parlix::Winsock11_Error(SocketError& error) {
  raise_qconnecttostatus(error.Description);
}

void parlix::Winsock12_Error(SocketError& error) {
  raise_qlistenstatus(error.Description);
}

}  // namespace plx
