// A fake container site with a property bag: records change notifications, offers a settable
// ambient font and holds the control's size.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/property_bag.h"
#include "platform/site.h"
#include "testing/refusals.h"

namespace plx::testing {

// Keeps values in memory; like a real bag it stores nothing for a value equal to its default.
class FakePropertyBag : public PropertyBag {
 public:
  Variant ReadProperty(const String& name, const Variant& default_value) override;
  void WriteProperty(const String& name, const Variant& value,
                     const Variant& default_value) override;

  // Members "ReadProperty" and "WriteProperty".
  void refuse_next(const std::string& member, Error error) {
    refusals_.refuse_next(member, std::move(error));
  }

  std::map<String, Variant> values;
  // The keys in the order they were read or written.
  std::vector<String> reads;
  std::vector<String> writes;

 private:
  Refusals refusals_;
};

class FakeSite : public Site {
 public:
  void PropertyChanged(const String& name) override;
  FontRef AmbientFont() override { return ambient_font; }
  bool UserMode() override { return user_mode; }
  float Width() override { return width; }
  void set_Width(float twips) override { width = twips; }
  float Height() override { return height; }
  void set_Height(float twips) override { height = twips; }

  // Member "PropertyChanged".
  void refuse_next(const std::string& member, Error error) {
    refusals_.refuse_next(member, std::move(error));
  }

  std::vector<String> notifications;
  FontRef ambient_font = std::make_shared<Font>(FontDescription{u"MS Sans Serif"});
  bool user_mode = true;
  float width = 4800;
  float height = 6120;
  FakePropertyBag bag;

 private:
  Refusals refusals_;
};

}  // namespace plx::testing
