/*
 * Carries late-bound access to the control's typed members. A name is turned into an identifier
 * and the identifier into a table row, whose form decides which kinds of access are accepted
 * before its get, put or call thunk runs. A wrong kind or argument count throws before a thunk is
 * reached.
 */
#include "control/members.h"
#include "control/parlix.h"
#include "platform/error.h"

namespace plx {

namespace {

Error wrong_arguments() {
  return Error(error_number::kWrongArguments,
               u"Wrong number of arguments or invalid property assignment");
}

}  // namespace

std::int32_t parlix::GetIDOfName(const String& name) const {
  return find_member(name).dispid;
}

Variant parlix::Invoke(const String& name, InvokeKind kind, const std::vector<Variant>& args) {
  return Invoke(GetIDOfName(name), kind, args);
}

Variant parlix::Invoke(std::int32_t dispid, InvokeKind kind, const std::vector<Variant>& args) {
  const MemberInfo& m = find_member(dispid);
  if (m.form == MemberForm::Method) {
    // Reading a method calls it, as late-bound hosts do for `x = control.qlisten`.
    if (kind != InvokeKind::Call && kind != InvokeKind::Get) throw wrong_arguments();
    // The count must match exactly, because the thunks index their arguments unchecked: the one
    // for qcsendmessage reads a[0].
    if (args.size() != m.params.size()) throw wrong_arguments();
    return m.call(*this, args);
  }
  switch (kind) {
    case InvokeKind::Get:
    // A property read may arrive as Call as well as Get; both must come without arguments.
    case InvokeKind::Call:
      if (!args.empty()) throw wrong_arguments();
      return m.get(*this);
    case InvokeKind::Let:
    case InvokeKind::Set: {
      // An object property is assigned by reference, every other one by value.
      const InvokeKind expected =
          m.form == MemberForm::PropertyGetSet ? InvokeKind::Set : InvokeKind::Let;
      if (kind != expected || args.size() != 1) throw wrong_arguments();
      m.put(*this, args[0]);
      return {};
    }
  }
  throw wrong_arguments();
}

}  // namespace plx
