/*
 * Tests loading and saving of the control's properties against an in-memory bag. Values are set
 * and read back through Invoke by name, so one list of key and value pairs can fill the control,
 * fill the bag and serve as the expected result. RecordingBag adds a log of the defaults handed
 * over and a refusal at a chosen key, which the failure tests use to see exactly where a load or
 * save stops.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/text.h"
#include "testing/harness.h"

namespace plx {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakePropertyBag;
using testing::Harness;
using ::testing::IsEmpty;

// The thirteen keys in the order both handlers use.
const std::vector<String> kKeys = {
    u"BackColor",       u"ForeColor",      u"Enabled",        u"Font",          u"BackStyle",
    u"BorderStyle",     u"qpassword",      u"qusername",      u"qyouridentity", u"qhostemail",
    u"qconnecttoemail", u"QPOPMAILSERVER", u"QSMTPMAILSERVER"};

// The keys a save is expected to write, in order; erasing from a copy leaves kKeys whole for the
// load checks.
std::vector<String> keys_without_password() {
  std::vector<String> keys = kKeys;
  std::erase(keys, String(u"qpassword"));
  return keys;
}

// Records every default it is handed, and can fail at one key.
class RecordingBag : public FakePropertyBag {
 public:
  // The key is logged before the refusal, so a refused key is still the last entry in
  // read_defaults.
  Variant ReadProperty(const String& name, const Variant& default_value) override {
    read_defaults.emplace_back(name, default_value);
    if (name == refused_key) throw Error(7, u"Out of memory");
    return FakePropertyBag::ReadProperty(name, default_value);
  }
  void WriteProperty(const String& name, const Variant& value,
                     const Variant& default_value) override {
    write_defaults.emplace_back(name, default_value);
    // Thrown before the base class is reached, so the refused key appears in write_defaults but
    // not in the bag's own writes.
    if (name == refused_key) throw Error(7, u"Out of memory");
    FakePropertyBag::WriteProperty(name, value, default_value);
  }

  // The one key at which both reads and writes throw Error 7.
  String refused_key;
  std::vector<std::pair<String, Variant>> read_defaults;
  std::vector<std::pair<String, Variant>> write_defaults;
};

// Every property given a value that differs from its initial one, through the late-bound
// setters, so that the values are keyed like the bag.
std::vector<std::pair<String, Variant>> distinct_values(int variant) {
  // Variants 0 and 1 differ at each key, which lets a test tell an old value from a loaded one:
  // BorderStyle is -7 or -8, Enabled is True or False, and the texts end in the digit 0 or 1. The
  // digit is made by adding to '0', so the variant must stay within 0 to 9. A new Font object is
  // made on each call.
  const std::int16_t n = static_cast<std::int16_t>(variant);
  return {
      {u"BackColor", Variant(static_cast<std::int32_t>(0x8000000D) + n)},
      {u"ForeColor", Variant(std::int32_t{0x0000FFFF} + n)},
      {u"Enabled", Variant(n == 0 ? Boolean::True : Boolean::False)},
      {u"Font", Variant(std::make_shared<Font>(FontDescription{u"Arial", 10.0 + n, 700}))},
      {u"BackStyle", Variant(std::int16_t(1 + n))},
      {u"BorderStyle", Variant(std::int16_t(-7 - n))},
      {u"qpassword", Variant(u"pw" + String(1, u'0' + n))},
      {u"qusername", Variant(u"ann" + String(1, u'0' + n))},
      {u"qyouridentity", Variant(u"Ann \u00e9\U0001F600" + String(1, u'0' + n))},
      {u"qhostemail", Variant(u"ann@a.test" + String(1, u'0' + n))},
      {u"qconnecttoemail", Variant(u"bob@b.test" + String(1, u'0' + n))},
      {u"QPOPMAILSERVER", Variant(u"pop.a.test" + String(1, u'0' + n))},
      {u"QSMTPMAILSERVER", Variant(u"smtp.a.test" + String(1, u'0' + n))},
  };
}

void set_all(parlix& c, const std::vector<std::pair<String, Variant>>& values) {
  for (const auto& [key, value] : values) {
    // Font holds an object and is assigned with the Set form; the other properties take Let. Each
    // call also notifies the site, so tests that check notifications clear them afterwards.
    c.Invoke(key, key == u"Font" ? InvokeKind::Set : InvokeKind::Let, {value});
  }
}

// Reads through late binding, so a result can be compared as a Variant with its type included,
// whatever the property.
Variant get(parlix& c, const String& key) {
  return c.Invoke(key, InvokeKind::Get);
}

// Shared expectation for a control whose properties are at their starting values. Takes the
// harness because the expected font is the site's own object.
void expect_initial_values(Harness& h) {
  parlix& c = h.control;
  EXPECT_EQ(c.BackColor(), 0);
  EXPECT_EQ(c.ForeColor(), 0);
  EXPECT_EQ(c.Enabled(), Boolean::False);
  EXPECT_EQ(c.Font(), h.site.ambient_font) << "the ambient font object itself";
  EXPECT_EQ(c.BackStyle(), 0);
  EXPECT_EQ(c.BorderStyle(), 0);
  // The six keys before index 6 are checked above; from there to the end come the seven texts,
  // qpassword first.
  for (const String& key : std::vector<String>(kKeys.begin() + 6, kKeys.end())) {
    EXPECT_EQ(get(c, key), Variant(String())) << to_utf8(key);
  }
}

TEST(Persistence, AnEmptyStateLoadsAsANewPlacementStartsAndNotifiesNothing) {
  Harness h;
  // Fills the control first, so the initial values seen afterwards must have come from the load
  // and not from the control's creation.
  set_all(h.control, distinct_values(0));
  // The setters above notified the site once per key; without this the check for silence would
  // fail.
  h.site.notifications.clear();
  FakePropertyBag bag;
  h.control.ReadProperties(bag);
  expect_initial_values(h);
  // Missing keys are still asked for, in order, and the bag answers with the default it was given.
  EXPECT_THAT(bag.reads, ElementsAreArray(kKeys));
  EXPECT_THAT(h.site.notifications, IsEmpty());
  EXPECT_THAT(h.log.lines(), IsEmpty()) << "no sub-object is called, no event raised";
}

TEST(Persistence, WrittenAndReadBackEveryPropertyButThePasswordReturns) {
  Harness writer;
  // Kept in a variable because each call builds a new Font object; the values compared later are
  // thus the very ones that were set.
  const auto values = distinct_values(0);
  set_all(writer.control, values);
  writer.site.notifications.clear();
  FakePropertyBag bag;
  writer.control.WriteProperties(bag);
  EXPECT_THAT(bag.writes, ElementsAreArray(keys_without_password()));
  EXPECT_FALSE(bag.values.contains(u"qpassword"));
  EXPECT_THAT(writer.site.notifications, IsEmpty()) << "a save changes nothing";
  // The system colour and True are stored as the same 32 and 16 bits.
  EXPECT_EQ(bag.values.at(u"BackColor"), Variant(static_cast<std::int32_t>(0x8000000D)));
  EXPECT_EQ(bag.values.at(u"Enabled"), Variant(Boolean::True));

  // A second control that has had nothing set, so what it returns after the load can only come
  // from the bag or from a default.
  Harness reader;
  reader.control.ReadProperties(bag);
  for (const auto& [key, value] : values) {
    SCOPED_TRACE(to_utf8(key));
    // The password was set on the writer but is absent from the bag, so the reader gets the empty
    // default.
    EXPECT_EQ(get(reader.control, key), key == u"qpassword" ? Variant(String()) : value);
  }
  EXPECT_EQ(reader.control.BackColor(), static_cast<std::int32_t>(0x8000000D));
  // True is the 16-bit value -1, all bits set, and not 1.
  EXPECT_EQ(static_cast<std::int16_t>(reader.control.Enabled()), -1);
  EXPECT_THAT(reader.site.notifications, IsEmpty());
}

// Loading and saving treat the password differently: a bag that holds one is honoured, yet a save
// from the same control leaves it out.
TEST(Persistence, APasswordOnlyStateLoadsThePasswordAndIsNeverWrittenBack) {
  Harness h;
  FakePropertyBag bag;
  bag.values[u"qpassword"] = Variant(u"secret");
  h.control.ReadProperties(bag);
  EXPECT_EQ(h.control.qpassword(), u"secret");
  EXPECT_EQ(h.control.qusername(), u"");
  EXPECT_EQ(h.control.Font(), h.site.ambient_font);

  // A fresh bag is needed, since the first one still holds the password that was put there by
  // hand.
  FakePropertyBag saved;
  h.control.WriteProperties(saved);
  EXPECT_THAT(saved.writes, ElementsAreArray(keys_without_password()));
  EXPECT_FALSE(saved.values.contains(u"qpassword"));
}

// The defaults matter on their own because a bag uses them to fill in a missing key and to decide
// what to leave out of a save.
TEST(Persistence, EveryKeyIsHandedWithItsDefaultBothWays) {
  Harness h;
  RecordingBag bag;
  // Saved straight from the initial state, so the texts and the font equal the defaults they are
  // handed with; the check at the end relies on that.
  h.control.WriteProperties(bag);
  h.control.ReadProperties(bag);
  const Variant zero(std::int16_t{0});
  const Variant ambient(h.site.ambient_font);
  const Variant none(String{});
  std::vector<std::pair<String, Variant>> expected;
  for (const String& key : kKeys) {
    const bool number = key == u"BackColor" || key == u"ForeColor" || key == u"Enabled" ||
                        key == u"BackStyle" || key == u"BorderStyle";
    // Built in key order because the logs are compared position by position. Number keys expect
    // the 16-bit zero, even BackColor, which is itself 32 bits wide.
    expected.emplace_back(key, number ? zero : key == u"Font" ? ambient : none);
  }
  EXPECT_THAT(bag.read_defaults, ElementsAreArray(expected));
  // The same list then serves for the save, where qpassword must not appear even with its default.
  std::erase_if(expected, [](const auto& e) { return e.first == u"qpassword"; });
  EXPECT_THAT(bag.write_defaults, ElementsAreArray(expected));
  // The in-memory bag leaves out what equals its default; the texts and the ambient font are.
  for (const String& key : keys_without_password()) {
    // Numbers are passed over: BackColor, for one, is a 32-bit 0 beside a 16-bit default, and the
    // test makes no claim on whether the bag keeps it.
    const bool number = key == u"BackColor" || key == u"ForeColor" || key == u"Enabled" ||
                        key == u"BackStyle" || key == u"BorderStyle";
    if (!number) {
      EXPECT_FALSE(bag.values.contains(key)) << to_utf8(key);
    }
  }
}

// One bag value of a type other than the property's own, and what the getter must return after the
// load.
struct ConvertCase {
  const char* name;
  String key;
  Variant stored;
  Variant loaded;
};

TEST(Persistence, StoredValuesOfAnotherTypeConvertByTheHostsRules) {
  // The expected values carry the property's own type. The non-zero 5 becomes True, 2.5 goes to
  // its even neighbour 2 and not up to 3, 32767 is the largest number that fits a 16-bit style,
  // and the hex text sets the top bit, giving the negative number -2147483635.
  const ConvertCase kCases[] = {
      {"number as text", u"BackColor", Variant(u" 255 "), Variant(std::int32_t{255})},
      {"hex pattern as text", u"ForeColor", Variant(u"&H8000000D"),
       Variant(static_cast<std::int32_t>(0x8000000D))},
      {"16-bit colour", u"BackColor", Variant(std::int16_t{-1}), Variant(std::int32_t{-1})},
      {"True as text", u"Enabled", Variant(u"true"), Variant(Boolean::True)},
      {"number for Enabled", u"Enabled", Variant(std::int32_t{5}), Variant(Boolean::True)},
      {"32-bit style in range", u"BackStyle", Variant(std::int32_t{32767}),
       Variant(std::int16_t{32767})},
      {"half to even", u"BorderStyle", Variant(2.5f), Variant(std::int16_t{2})},
      {"number as text for a text", u"qusername", Variant(std::int32_t{12}), Variant(u"12")},
      {"Boolean for a text", u"qhostemail", Variant(Boolean::True), Variant(u"True")},
  };
  for (const ConvertCase& k : kCases) {
    SCOPED_TRACE(k.name);
    // A new control and bag for each case keep one conversion from influencing the next; the other
    // twelve keys load their defaults.
    Harness h;
    FakePropertyBag bag;
    bag.values[k.key] = k.stored;
    h.control.ReadProperties(bag);
    EXPECT_EQ(get(h.control, k.key), k.loaded);
  }
}

// One way for a load to fail: either a value that does not convert or, with `stored` unset, a
// refusal by the bag itself.
struct FailureCase {
  const char* name;
  String key;
  std::optional<Variant> stored;  // unset: the bag refuses the read
  // The expected error: 7 for the bag's refusal, 6 for a number out of range, 13 for a type that
  // does not convert.
  std::int32_t number;
};

TEST(Persistence, AFailingKeyEndsTheLoadThereEarlierKeysLoadedLaterOnesUntouched) {
  // The cases cover the first and last keys as well as ones between. 4294967296 is two to the 32nd
  // power, too large for a colour, and 40000 exceeds the 16-bit limit of 32767. A number is
  // refused for Font, although zero is the default of other keys.
  const FailureCase kCases[] = {
      {"refused first read", u"BackColor", std::nullopt, 7},
      {"colour beyond 32 bits", u"ForeColor", Variant(u"4294967296"), 6},
      {"text for Enabled", u"Enabled", Variant(u"maybe"), 13},
      {"text for Font", u"Font", Variant(u"Arial"), 13},
      {"number for Font", u"Font", Variant(std::int16_t{0}), 13},
      {"style beyond 16 bits", u"BackStyle", Variant(std::int32_t{40000}), 6},
      {"text for a style", u"BorderStyle", Variant(u"3D"), 13},
      {"refused password read", u"qpassword", std::nullopt, 7},
      {"font for a text", u"qconnecttoemail", Variant(std::make_shared<Font>()), 13},
      {"refused last read", u"QSMTPMAILSERVER", std::nullopt, 7},
  };
  for (const FailureCase& k : kCases) {
    SCOPED_TRACE(k.name);
    Harness h;
    // These go into the control and `saved` into the bag; as the two sets differ at each key,
    // every getter later shows which side its value came from.
    const auto before = distinct_values(0);
    const auto saved = distinct_values(1);
    set_all(h.control, before);
    h.site.notifications.clear();
    RecordingBag bag;
    for (const auto& [key, value] : saved) bag.values[key] = value;
    if (k.stored) {
      // Must follow the loop above, which would otherwise overwrite the bad value with a good one.
      bag.values[k.key] = *k.stored;
    } else {
      bag.refused_key = k.key;
    }
    try {
      h.control.ReadProperties(bag);
      // FAIL returns from the whole test, so the remaining cases do not run if a load unexpectedly
      // succeeds.
      FAIL() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), k.number);
    }
    // Position of the failing key, which splits the list. For BackStyle it is 4: keys 0 to 3 must
    // show the saved values, while 4 to 12, the failing key included, must still show the earlier
    // ones.
    const auto failing = std::find(kKeys.begin(), kKeys.end(), k.key) - kKeys.begin();
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      SCOPED_TRACE(to_utf8(kKeys[i]));
      const auto& expected = static_cast<std::ptrdiff_t>(i) < failing ? saved[i] : before[i];
      EXPECT_EQ(get(h.control, kKeys[i]), expected.second);
    }
    // Holds for refusals and for failed conversions alike, because the bag logs the key before
    // either can happen.
    EXPECT_EQ(bag.read_defaults.back().first, k.key) << "nothing is read after the failing key";
    EXPECT_THAT(h.site.notifications, IsEmpty());
  }
}

TEST(Persistence, AFailingWriteEndsTheSaveAtItsKey) {
  Harness h;
  set_all(h.control, distinct_values(0));
  RecordingBag bag;
  // The fifth key, so exactly four writes must have gone through before it.
  bag.refused_key = u"BackStyle";
  try {
    h.control.WriteProperties(bag);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), 7);
  }
  // The refused key is missing here because RecordingBag throws before the base class notes the
  // write.
  EXPECT_THAT(bag.writes, ElementsAre(u"BackColor", u"ForeColor", u"Enabled", u"Font"));
}

}  // namespace
}  // namespace plx
