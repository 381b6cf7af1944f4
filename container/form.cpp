/*
 * Keeps a list of placed controls and takes each through the same steps: create builds its site,
 * the control and its labels, then its properties are initialised or read, the site is attached
 * and Resize is raised. Changes reported through a site set the form's dirty flag, which a
 * successful load or save clears. Saving gathers properties and sizes into text, loading parses
 * such text into a new list, and rendering hands names, sizes and labels to plx::render_page.
 */
#include "container/form.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "container/design_page.h"
#include "container/file_io.h"
#include "container/form_bag.h"
#include "container/form_file.h"
#include "container/surface_parts.h"
#include "platform/error.h"
#include "platform/text.h"

namespace plx {

namespace {

// A form file is a few kilobytes; anything far larger is no form.
constexpr std::size_t kMaxFileSize = 1 << 20;

void check_size(float width, float height) {
  const auto valid = [](float twips) {
    // NaN fails the first comparison and infinity the second, so only finite sizes pass.
    return twips >= 0 && twips <= std::numeric_limits<float>::max();
  };
  if (!valid(width) || !valid(height)) {
    throw Error(form_error::kInvalidValue, u"a size is a finite number of twips, 0 or more");
  }
}

bool same_name(const String& a, const String& b) {
  // Setting bit 0x20 folds 'A' (0x41) onto 'a' (0x61). Digits already have the bit and '_' becomes
  // 0x7F, so distinct letters, digits and '_' stay distinct. The sizes are compared first because
  // std::equal reads as many characters from b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char16_t x, char16_t y) { return (x | 0x20) == (y | 0x20); });
}

}  // namespace

// The container as one control sees it. A size the control sets raises Resize again, from
// inside the control's own handler, as every change of size does.
class Form::ControlSite final : public Site {
 public:
  ControlSite(Form& form, float width, float height)
      : form_(form), width_(width), height_(height) {}

  void PropertyChanged(const String&) override { form_.dirty_ = true; }
  FontRef AmbientFont() override { return form_.ambient_font_; }
  bool UserMode() override { return form_.mode_ == FormMode::Run; }
  float Width() override { return width_; }
  void set_Width(float twips) override { resize(twips, height_); }
  float Height() override { return height_; }
  void set_Height(float twips) override { resize(width_, twips); }

  // Sets both dimensions, then raises Resize once if either changed.
  void resize(float width, float height) {
    // This also ends the recursion: a handler that sets the width to 4215 raises a nested Resize,
    // and setting 4215 again in there returns here.
    if (width == width_ && height == height_) return;
    // Both dimensions are stored before the event, so the handler never sees a new width beside an
    // old height.
    width_ = width;
    height_ = height;
    form_.dirty_ = true;
    // Null until attach, so a size set while properties are initialised or read is kept without
    // raising Resize.
    if (control_) control_->Resize();
  }
  // From now on a change of size raises Resize.
  void attach(parlix& control) { control_ = &control; }

 private:
  Form& form_;
  parlix* control_ = nullptr;
  float width_;
  float height_;
};

// The site and the control live on the heap because the control is built with a reference to the
// site, and callers hold references to the control; neither moves when the list grows.
struct Form::Placement {
  String name;
  std::unique_ptr<ControlSite> site;
  std::unique_ptr<parlix> control;  // after the site, so that it ends first
  std::vector<const Label*> labels;
};

// parts_ is built from ambient_font_, which relies on the font being declared before it in the
// class.
Form::Form(ComponentFactory& components, FormMode mode, FontDescription ambient_font)
    : mode_(mode),
      ambient_font_(std::make_shared<Font>(std::move(ambient_font))),
      parts_(std::make_unique<SurfaceParts>(components, ambient_font_)) {}

// Defined here because destroying the list needs the complete Placement. Members end in reverse
// order of declaration, so the controls go before the parts they were built with.
Form::~Form() = default;

// The parts are shared by the form's controls, so the labels are collected right after the
// constructor, before another control is built. The caller still has to initialise, attach and
// store the result.
std::unique_ptr<Form::Placement> Form::create(const String& name, float width, float height) {
  auto p = std::make_unique<Placement>();
  p->name = name;
  p->site = std::make_unique<ControlSite>(*this, width, height);
  p->control = std::make_unique<parlix>(*p->site, *parts_);
  p->labels = parts_->take_created();
  return p;
}

parlix& Form::add(const String& name, float width, float height) {
  if (!valid_control_name(name)) {
    throw Error(
        form_error::kInvalidValue,
        u"the name \"" + name + u"\" is not 1 to 64 letters, digits or '_' starting with a letter");
  }
  if (find(name) != size()) {
    throw Error(form_error::kInvalidValue, u"the form already holds a control \"" + name + u"\"");
  }
  check_size(width, height);
  std::unique_ptr<Placement> p = create(name, width, height);
  // Properties come before attach, so that they raise no Resize; one is then raised explicitly.
  // The control joins the list last, so an Error from either call leaves the list unchanged.
  p->control->InitProperties();
  p->site->attach(*p->control);
  p->control->Resize();
  placements_.push_back(std::move(p));
  dirty_ = true;
  return *placements_.back()->control;
}

void Form::load(const std::filesystem::path& file) {
  load_text(read_whole_file(file, kMaxFileSize), file.string());
}

void Form::load_text(std::string_view text, const std::string& file_name) {
  const SavedForm saved = parse_form_file(text, file_name, ambient_font_->description());
  // Collects the new controls apart from placements_; an Error part way through discards only
  // these.
  std::vector<std::unique_ptr<Placement>> loaded;
  for (const SavedControl& c : saved.controls) {
    std::unique_ptr<Placement> p = create(c.name, c.width, c.height);
    FormBag bag(c.properties);
    try {
      p->control->ReadProperties(bag);
    } catch (const Error& e) {
      // Points at the property read last, or at the control's own line if none was read yet.
      const int line = bag.last_read() ? bag.last_read()->line : c.line;
      throw Error(e.number(),
                  from_utf8(file_name + ":" + std::to_string(line) + ": control \"" +
                            to_utf8(c.name) + "\", key \"" + to_utf8(bag.last_key()) + "\": ") +
                      e.description());
    }
    p->site->attach(*p->control);
    p->control->Resize();
    loaded.push_back(std::move(p));
  }
  placements_ = std::move(loaded);
  // Cleared last, because reading properties and resizing can set the flag through the sites.
  dirty_ = false;
}

std::string Form::to_text() {
  SavedForm form;
  for (const auto& p : placements_) {
    FormBag bag;
    p->control->WriteProperties(bag);
    form.controls.push_back(
        {p->name, kParlixKind, p->site->Width(), p->site->Height(), 0, bag.properties()});
  }
  return format_form_file(form);
}

void Form::save(const std::filesystem::path& file) {
  // The text is complete before the file is touched, and an Error from either step leaves the form
  // dirty.
  write_file_atomically(file, to_text());
  dirty_ = false;
}

parlix& Form::control(std::size_t index) {
  return *placements_.at(index)->control;
}

const String& Form::name(std::size_t index) const {
  return placements_.at(index)->name;
}

std::size_t Form::find(const String& name) const {
  const auto it = std::find_if(placements_.begin(), placements_.end(),
                               [&](const auto& p) { return same_name(p->name, name); });
  return static_cast<std::size_t>(it - placements_.begin());
}

float Form::width(std::size_t index) const {
  return placements_.at(index)->site->Width();
}

float Form::height(std::size_t index) const {
  return placements_.at(index)->site->Height();
}

void Form::set_size(std::size_t index, float width, float height) {
  Placement& p = *placements_.at(index);
  // Checked after the index, so a bad index throws std::out_of_range whatever the size.
  check_size(width, height);
  p.site->resize(width, height);
}

bool Form::shown(std::size_t index) const {
  (void)placements_.at(index);
  // MiscStatus belongs to the class, not to one control, so the answer is the same for each valid
  // index.
  return mode_ == FormMode::Design || !(parlix::MiscStatus & olemisc::INVISIBLEATRUNTIME);
}

std::string Form::render_page(FormMode mode) const {
  std::vector<PageControl> shown_controls;
  for (const auto& p : placements_) {
    // Goes by the parameter, not by mode_, so a run-mode page can be made while the form is being
    // designed.
    if (mode == FormMode::Run && (parlix::MiscStatus & olemisc::INVISIBLEATRUNTIME)) continue;
    shown_controls.push_back({p->name, p->site->Width(), p->site->Height(), p->labels});
  }
  // The qualifier is needed: inside the class the plain name finds the member function.
  return plx::render_page(shown_controls);
}

void Form::write_page(const std::filesystem::path& file, FormMode mode) const {
  // Leaves the dirty flag alone, since a page is no saved form.
  write_file_atomically(file, render_page(mode));
}

}  // namespace plx
