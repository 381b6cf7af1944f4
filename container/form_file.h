// The form file: a form's saved state as TOML text, readable and editable by hand.
//
//   [[control]]                 one table per control, in the order of the form
//   name = "chat"               letters, digits and '_', starting with a letter
//   kind = "parlix"
//   width = 4215                twips; without width and height, the design size
//   height = 6120
//   BackColor = 0x8000000D      one key per property, as the control names it
//   qusername = "bob"
//   [control.Font]              the font as a sub-table; attributes left out are the
//   name = "Arial"              ambient font's
//   size = 10.0
//
// Values become the host's values: a text a String, true and false Boolean, an integer a
// 16-bit or else a 32-bit integer, one written in hex, octal or binary a 32-bit pattern (so
// 0x8000000D is the highlight colour), a decimal number a Single when it is one exactly. An
// integer beyond 32 bits or another decimal number becomes its decimal text, which converts to
// the property's type the same way the number would. Converting to the property's type is the
// control's part, when it loads.
#pragma once

#include <string>
#include <string_view>

#include "container/saved_form.h"
#include "platform/font.h"

namespace plx {

// Reads a form file. `file_name` names the source in errors; `ambient` fills the attributes a
// font table leaves out. Throws Error 321 "FILE:LINE: ..." for a file that is not UTF-8, not
// TOML, or not a form: an unknown key, a value of the wrong kind, a missing name or kind, a bad
// or duplicate name, a negative or non-finite size, too many controls.
SavedForm parse_form_file(std::string_view text, const std::string& file_name,
                          const FontDescription& ambient);

// The text of a form file; values are written as parse_form_file reads them back. Throws
// Error 380 naming the control and the key for a font that parse_form_file would refuse (a
// size, weight or charset out of its range), so that what is written always loads.
std::string format_form_file(const SavedForm& form);

// 1 to 64 ASCII letters, digits or '_', starting with a letter.
bool valid_control_name(const String& name);

// The only kind of control a form holds.
inline constexpr char16_t kParlixKind[] = u"parlix";

// The most controls a form file may hold.
inline constexpr std::size_t kMaxControls = 256;

}  // namespace plx
