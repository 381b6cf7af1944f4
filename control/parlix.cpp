/*
 * Creates the control's sub-objects from the design and wires their events to the private
 * handlers. Each wired handler goes through entry(), which binds it to this control and to a role,
 * so an exception in it ends as that role's status text instead of reaching the component that
 * raised the event. The sub-objects are only created here, with no call made on them, and the
 * stored properties keep their member defaults until InitProperties or a load runs.
 */
#include "control/parlix.h"

#include "control/design.h"

namespace plx {

parlix::parlix(Site& site, ComponentFactory& factory) : site_(site) {
  const ControlDesign& d = parlix_design();
  qemail = factory.CreateEnvolt(
      d.qemail, {.statuschange = entry<&parlix::qemail_statuschange>(Role::Connector)});
  qpop = factory.CreatePouchly(
      d.qpop, {.nummailretrieved = entry<&parlix::qpop_nummailretrieved>(Role::Waiter),
               .messageretrieved = entry<&parlix::qpop_messageretrieved>(Role::Waiter),
               .statuschange = entry<&parlix::qpop_statuschange>(Role::Waiter)});
  // The connector's socket never starts a connection, and neither role reacts to the peer's
  // close: those events are left unhandled.
  Winsock11 = factory.CreateWinsock(
      d.Winsock11,
      {.ConnectionRequest = entry<&parlix::Winsock11_ConnectionRequest>(Role::Connector),
       .Connect = {},
       .DataArrival = entry<&parlix::Winsock11_DataArrival>(Role::Connector),
       .Error = entry<&parlix::Winsock11_Error>(Role::Connector),
       .Close = {}});
  Winsock12 = factory.CreateWinsock(
      d.Winsock12, {.ConnectionRequest = {},
                    .Connect = entry<&parlix::Winsock12_Connect>(Role::Waiter),
                    .DataArrival = entry<&parlix::Winsock12_DataArrival>(Role::Waiter),
                    .Error = entry<&parlix::Winsock12_Error>(Role::Waiter),
                    .Close = {}});
  getmailtimer =
      factory.CreateTimer(d.getmailtimer, entry<&parlix::getmailtimer_Timer>(Role::Waiter));
  checkfindiptimer =
      factory.CreateTimer(d.checkfindiptimer, entry<&parlix::checkfindiptimer_Timer>(Role::Waiter));
  // The design must supply a label entry for each slot of labels_, which holds four.
  for (std::size_t i = 0; i < labels_.size(); ++i) labels_[i] = factory.CreateLabel(d.labels[i]);
}

// Members go in reverse order of declaration, so the sub-objects, whose wired handlers hold
// `this`, are destroyed before stored_ and events_, which those handlers use.
parlix::~parlix() = default;

}  // namespace plx
