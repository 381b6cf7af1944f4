// The real container: a form of the host that holds controls on one loop, saves and loads them
// as a form file, and renders them as a page.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "container/surface_parts.h"
#include "control/parlix.h"
#include "platform/component_factory.h"
#include "platform/font.h"
#include "platform/value.h"

namespace plx {

// Design mode: the host form is being designed and every control shows its surface. Run mode:
// the host runs; a control that declares itself invisible at run time shows nothing.
enum class FormMode { Design, Run };

// Error numbers of the form, beside those of the conversions (6 "Overflow", 13 "Type mismatch"),
// which keep their number when a saved value does not convert.
namespace form_error {
inline constexpr std::int32_t kFileNotFound = 53;
inline constexpr std::int32_t kFileAccess = 75;      // reading or writing the file failed
inline constexpr std::int32_t kInvalidFormat = 321;  // not UTF-8, not TOML, or not a form
inline constexpr std::int32_t kInvalidValue = 380;   // a name or size the form refuses
}  // namespace form_error

// A form and its controls. Everything runs on the loop's thread, like the controls themselves.
// Every failure throws Error; the description of one about a file reads
//   "FILE:LINE: control "NAME", key "KEY": what went wrong"
// with the parts that are known.
class Form {
 public:
  // The controls' timers, sockets, mail senders and mailbox readers come from `components`
  // (on the real loop, an AsioComponentFactory), which must outlive the form; their labels
  // come from the form itself, so `components` is never asked for one. The ambient font is
  // the one the form offers every control (the same object for all of them).
  explicit Form(ComponentFactory& components, FormMode mode = FormMode::Design,
                FontDescription ambient_font = {u"MS Sans Serif", 8.25});
  ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  // Places a new control: creates it with its sub-objects, raises InitProperties, gives it the
  // size and raises Resize (so 4800 x 6120 becomes 4215 x 6120). A name is 1 to 64 letters,
  // digits or '_', starting with a letter, and unique in the form (in any case); a size is
  // finite and 0 or more: otherwise Error 380 and nothing is placed.
  parlix& add(const String& name, float width = 4800, float height = 6120);

  // Replaces every control of the form by those saved in `file`: each is created, gets
  // ReadProperties (never InitProperties), then its saved size and Resize. On any failure the
  // form keeps the controls it had and the Error names the file, the line and, where it is one,
  // the control and the key. A value of the wrong TOML kind, an unknown key, a duplicate name or
  // a damaged file is Error 321; a saved value that the control cannot convert keeps its number.
  // After a successful load the earlier controls are gone, with the handlers attached to them:
  // references to them must not be used any more.
  void load(const std::filesystem::path& file);
  // Writes every control's WriteProperties and size into `file`: a temporary file beside it,
  // synced, then renamed over it, so a failed save leaves the old file as it was. Values equal
  // to their defaults are left out; "qpassword" is never written. A font that load would
  // refuse (format_form_file) fails the save with Error 380 before anything is written.
  void save(const std::filesystem::path& file);
  // The same form file as text, and the form read from text; `file_name` only names the source
  // in errors.
  std::string to_text();
  void load_text(std::string_view text, const std::string& file_name);

  std::size_t size() const { return placements_.size(); }
  // Throw std::out_of_range for an index not below size().
  parlix& control(std::size_t index);
  const String& name(std::size_t index) const;
  // The index of the control called `name` (in any case), or size() when there is none.
  std::size_t find(const String& name) const;

  // The control's size in twips, as the control last left it.
  float width(std::size_t index) const;
  float height(std::size_t index) const;
  // The container resizes the control: sets both dimensions, then raises Resize once if either
  // changed. The control may cut them; every size it sets raises Resize again, from inside its
  // own handler. A failing Resize reaches the caller; a size that is negative or not finite is
  // Error 380 and changes nothing.
  void set_size(std::size_t index, float width, float height);

  // Whether the control shows in the form's mode: in design mode always; in run mode not when
  // its miscellaneous status declares it invisible at run time, at any size.
  bool shown(std::size_t index) const;
  FormMode mode() const { return mode_; }
  void set_mode(FormMode mode) { mode_ = mode; }

  // True when a control announced a property change or a control was placed or resized since
  // the last load or save.
  bool dirty() const { return dirty_; }

  // The ambient font object offered to every control.
  const FontRef& ambient_font() const { return ambient_font_; }

  // One self-contained HTML page of the form as it shows in `mode` (design mode: every
  // control's surface with its labels; run mode: only what is shown at run time), at 15 twips a
  // pixel. All text is escaped.
  std::string render_page(FormMode mode = FormMode::Design) const;
  // render_page written to `file` the same way save writes.
  void write_page(const std::filesystem::path& file, FormMode mode = FormMode::Design) const;

 private:
  struct Placement;
  class ControlSite;

  std::unique_ptr<Placement> create(const String& name, float width, float height);

  FormMode mode_;
  FontRef ambient_font_;
  // Labels without a font of their own take the attributes of the ambient font.
  std::unique_ptr<SurfaceParts> parts_;
  std::vector<std::unique_ptr<Placement>> placements_;
  bool dirty_ = false;
};

}  // namespace plx
