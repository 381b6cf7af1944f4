// The two interfaces of the control as data: the dispatch interface with its members and the
// event interface with its events, each with member identifiers and help texts.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/value.h"
#include "platform/variant.h"

namespace plx {

class parlix;

// Registered names of the two interfaces (the event interface's name is no lawful C++ name).
inline constexpr char16_t kDispatchInterfaceName[] = u"_parlix";
inline constexpr char16_t kEventInterfaceName[] = u"__parlix";

namespace member_id {
inline constexpr std::int32_t BackColor = 0x6803000B;
inline constexpr std::int32_t ForeColor = 0x6803000A;
inline constexpr std::int32_t Enabled = 0x68030009;
inline constexpr std::int32_t Font = -512;
inline constexpr std::int32_t BackStyle = 0x68030008;
inline constexpr std::int32_t BorderStyle = 0x68030007;
inline constexpr std::int32_t Refresh = 0x6003000C;
inline constexpr std::int32_t qpassword = 0x68030006;
inline constexpr std::int32_t qusername = 0x68030005;
inline constexpr std::int32_t qyouridentity = 0x68030004;
inline constexpr std::int32_t qconnect = 0x6003000D;
inline constexpr std::int32_t qlisten = 0x6003000E;
inline constexpr std::int32_t qhostemail = 0x68030003;
inline constexpr std::int32_t qconnecttoemail = 0x68030002;
inline constexpr std::int32_t qcsendmessage = 0x6003001F;
inline constexpr std::int32_t qwsendmessage = 0x60030020;
inline constexpr std::int32_t connectorclose = 0x60030022;
inline constexpr std::int32_t waiterclose = 0x60030023;
inline constexpr std::int32_t QPOPMAILSERVER = 0x68030001;
inline constexpr std::int32_t QSMTPMAILSERVER = 0x68030000;
}  // namespace member_id

namespace event_id {
inline constexpr std::int32_t Click = 1;
inline constexpr std::int32_t DblClick = 2;
inline constexpr std::int32_t KeyDown = 3;
inline constexpr std::int32_t KeyPress = 4;
inline constexpr std::int32_t KeyUp = 5;
inline constexpr std::int32_t MouseDown = 6;
inline constexpr std::int32_t MouseMove = 7;
inline constexpr std::int32_t MouseUp = 8;
inline constexpr std::int32_t qmessagereceived = 9;
inline constexpr std::int32_t qconnecttostatus = 10;
inline constexpr std::int32_t qlistenstatus = 11;
}  // namespace event_id

// How a member is reached: a property read and assigned by value (let), a property read and
// assigned by reference (set), or a method.
enum class MemberForm { PropertyGetLet, PropertyGetSet, Method };

enum class ValueType { None, Integer, Long, Single, Boolean, String, Font, Variant };

struct ParamInfo {
  const char16_t* name;
  ValueType type;
  bool by_ref;
};

struct MemberInfo {
  const char16_t* name;
  MemberForm form;
  std::int32_t dispid;
  const char16_t* help;  // empty where the member has none
  ValueType type;        // of the property, or of the method's result
  std::span<const ParamInfo> params;

  // Late binding, through the control's typed members; unused ones are null.
  Variant (*get)(parlix&);
  void (*put)(parlix&, const Variant&);
  Variant (*call)(parlix&, std::span<const Variant>);
};

struct EventInfo {
  const char16_t* name;
  std::span<const ParamInfo> params;
  std::int32_t dispid;
  const char16_t* help;
};

// In interface order.
std::span<const MemberInfo> dispatch_members();
std::span<const EventInfo> event_members();

// Lookups by identifier, or by name in any case; an unknown one throws Error 438.
const MemberInfo& find_member(std::int32_t dispid);
const MemberInfo& find_member(const String& name);
const EventInfo& find_event(std::int32_t dispid);
const EventInfo& find_event(const String& name);

}  // namespace plx
