/*
 * Executes console lines on the form's control and prints the outcome. execute checks and parses a
 * line, run carries out the command, and failures are caught and printed as error lines, so the
 * caller only gets a Next that says whether to go on, wait or quit. Alongside this, the session
 * holds a subscription for each event of the current control, whose handlers print as events fire.
 * These belong to one control and have to be renewed when a load replaces it.
 */
#include "console/session.h"

#include <exception>

#include "console/value_syntax.h"
#include "control/members.h"
#include "platform/printable.h"
#include "platform/text.h"

namespace plx::console {
namespace {

// Joins several lambdas into one object with an overload for each, so that std::visit can pick the
// one for the alternative held.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Converts there and back: a line that does not come back byte for byte is refused.
bool is_utf8(std::string_view line) {
  return to_utf8(from_utf8(line)) == line;
}

}  // namespace

std::string event_line(std::u16string_view name, const std::vector<Variant>& args) {
  std::string line = "event " + to_utf8(name) + "(";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ", ";
    line += write_value(args[i]);
  }
  return line + ")";
}

std::string error_line(const Error& error) {
  String description = error.description();
  // Every unprintable character is in the basic plane: one unit each.
  for (char16_t& c : description) {
    // Replaced unit by unit with a blank, so the length stays the same.
    if (is_unprintable(c)) c = u' ';
  }
  return "error " + std::to_string(error.number()) + ": " + to_utf8(description);
}

Session::Session(ConsoleForm& form, Print print) : form_(form), print_(std::move(print)) {
  attach();
}

void Session::attach() {
  ConnectionPoint& events = form_.control().events();
  for (const EventInfo& e : event_members()) {
    // The handler keeps this view and not a copy, so the characters behind it must outlive the
    // subscription.
    const std::u16string_view name = e.name;
    cookies_.push_back(events.Advise(
        e.dispid, [this, name](std::vector<Variant>& args) { print_(event_line(name, args)); }));
  }
}

void Session::detach() {
  // The cookies come from the control that attach saw, so this must run while control() still
  // returns that one.
  for (std::uint64_t cookie : cookies_) form_.control().events().Unadvise(cookie);
  cookies_.clear();
}

// A number is used as it stands; a name is looked up in the control that is current when the
// command runs.
std::int32_t Session::dispid(const MemberRef& member) {
  if (const std::int32_t* id = std::get_if<std::int32_t>(&member.key)) return *id;
  return form_.control().GetIDOfName(std::get<String>(member.key));
}

// A line that fails leaves `next` as it was built, so the driver simply goes on with the next
// line.
Session::Next Session::execute(std::string_view line) {
  Next next;
  try {
    if (!is_utf8(line)) throw Error(kUnreadable, u"cannot read the line: it is not UTF-8");
    run(read_command(line), next);
  } catch (const Error& e) {
    print_(error_line(e));
  } catch (const std::exception& e) {
    // Other exceptions get number 51 and the same line format, and so do not escape into the loop.
    print_(error_line(Error(51, u"Internal error: " + from_utf8(e.what()))));
  }
  return next;
}

void Session::refuse_long_line(std::size_t limit) {
  print_(
      error_line(Error(kUnreadable, from_utf8("cannot read a line longer than " +
                                              std::to_string(limit) + " bytes: it is skipped"))));
}

// Results are printed after the call on the form or control has returned, so a command that throws
// prints its error and no "ok".
void Session::run(const Command& command, Next& next) {
  std::visit(Overloaded{
                 [](const Nothing&) {},
                 [&](const Assign& a) {
                   const std::int32_t id = dispid(a.member);
                   // An object property is assigned by reference (Set), every other one by value.
                   const InvokeKind kind = find_member(id).form == MemberForm::PropertyGetSet
                                               ? InvokeKind::Set
                                               : InvokeKind::Let;
                   form_.control().Invoke(id, kind, {a.value});
                   print_("ok");
                 },
                 [&](const Query& q) {
                   print_("= " + write_value(form_.control().Invoke(dispid(q.member),
                                                                    InvokeKind::Get, q.args)));
                 },
                 [&](const Call& c) {
                   const Variant result =
                       form_.control().Invoke(dispid(c.member), InvokeKind::Call, c.args);
                   // A method without a result prints "ok", whereas a query prints its value even
                   // when that is empty.
                   print_(result.is_empty() ? "ok" : "= " + write_value(result));
                 },
                 [&](const Save& s) {
                   form_.save(s.path);
                   print_("ok");
                 },
                 [&](const Load& l) {
                   // Whatever the load leaves in place (a new control, or the old one when it
                   // fails early), the console listens to that control.
                   detach();
                   try {
                     form_.load(l.path);
                   } catch (...) {
                     // The handlers must be back before the error travels on to execute, or later
                     // events would go unprinted.
                     attach();
                     throw;
                   }
                   attach();
                   print_("ok");
                 },
                 [&](const Design& d) {
                   form_.design(d.path);
                   print_("ok");
                 },
                 [&](const Size& s) {
                   // Prints the size the form reports afterwards, which may differ from the one
                   // asked for.
                   const auto [w, h] = form_.size(s.width, s.height);
                   print_("= " + write_number(w) + " " + write_number(h));
                 },
                 [&](const Wait& w) {
                   // Only notes the wait; the driver runs the timer, and nothing is printed.
                   next.step = Next::Step::Wait;
                   next.milliseconds = w.milliseconds;
                 },
                 [&](const Quit&) { next.step = Next::Step::Quit; },
             },
             command);
}

}  // namespace plx::console
