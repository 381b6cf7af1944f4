// The container's label: a static text placed on a control's surface, as its design gives it.
#pragma once

#include "platform/design.h"
#include "platform/label.h"

namespace plx {

class StaticLabel final : public Label {
 public:
  // The colours of a label whose design leaves them unset: the system's button face and
  // button text, as on a host form.
  static constexpr std::int32_t kDefaultBackColor = static_cast<std::int32_t>(0x8000000F);
  static constexpr std::int32_t kDefaultForeColor = static_cast<std::int32_t>(0x80000012);

  // A design without a font gets its own font object with the attributes of `default_font`.
  StaticLabel(const LabelDesign& design, const FontDescription& default_font);

  String Caption() const override { return design_.caption; }
  float Left() const override { return design_.placement.left; }
  float Top() const override { return design_.placement.top; }
  float Width() const override { return design_.width; }
  float Height() const override { return design_.height; }
  std::int16_t TabIndex() const override { return design_.tab_index; }
  std::int32_t BackColor() const override;
  std::int32_t ForeColor() const override;
  FontRef Font() const override { return font_; }

 private:
  LabelDesign design_;
  FontRef font_;
};

}  // namespace plx
