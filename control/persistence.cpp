/*
 * Moves the stored properties into and out of a property bag, one key at a time. Both directions
 * hand the bag a default with each key: a 16-bit zero for numbers, an empty text for strings and
 * the site's ambient font for Font. On load the bag's answer is converted to the field's type
 * before it is assigned, so a failed conversion leaves that field as it was. The setters are
 * bypassed, which keeps the container from being notified.
 */
#include "control/parlix.h"

namespace plx {

namespace {

// Keys 1, 2, 3, 5 and 6 share the default 0 as a 16-bit integer; the texts share "".
const Variant kZero{std::int16_t{0}};
const Variant kNoText{String()};

}  // namespace

void parlix::ReadProperties(PropertyBag& bag) {
  stored_.BackColor = bag.ReadProperty(u"BackColor", kZero).to_int32();
  stored_.ForeColor = bag.ReadProperty(u"ForeColor", kZero).to_int32();
  stored_.Enabled = bag.ReadProperty(u"Enabled", kZero).to_Boolean();
  // Asked for only when Font's turn comes, so if this call throws, the three values above are
  // already loaded.
  const FontRef ambient = site_.AmbientFont();
  stored_.Font = bag.ReadProperty(u"Font", Variant(ambient)).to_font();
  // A stored 40000 does not fit 16 bits, so to_int16 throws here: BackStyle keeps its old value
  // and the four keys before it keep their new ones.
  stored_.BackStyle = bag.ReadProperty(u"BackStyle", kZero).to_int16();
  stored_.BorderStyle = bag.ReadProperty(u"BorderStyle", kZero).to_int16();
  stored_.qpassword = bag.ReadProperty(u"qpassword", kNoText).to_string();
  stored_.qusername = bag.ReadProperty(u"qusername", kNoText).to_string();
  stored_.qyouridentity = bag.ReadProperty(u"qyouridentity", kNoText).to_string();
  stored_.qhostemail = bag.ReadProperty(u"qhostemail", kNoText).to_string();
  stored_.qconnecttoemail = bag.ReadProperty(u"qconnecttoemail", kNoText).to_string();
  stored_.QPOPMAILSERVER = bag.ReadProperty(u"QPOPMAILSERVER", kNoText).to_string();
  stored_.QSMTPMAILSERVER = bag.ReadProperty(u"QSMTPMAILSERVER", kNoText).to_string();
}

// The password is left out on purpose: it lives only in the running control.
void parlix::WriteProperties(PropertyBag& bag) {
  // The value goes out as 32 bits beside a 16-bit default; leaving out a value that equals its
  // default is the bag's business.
  bag.WriteProperty(u"BackColor", Variant(stored_.BackColor), kZero);
  bag.WriteProperty(u"ForeColor", Variant(stored_.ForeColor), kZero);
  bag.WriteProperty(u"Enabled", Variant(stored_.Enabled), kZero);
  const FontRef ambient = site_.AmbientFont();
  bag.WriteProperty(u"Font", Variant(stored_.Font), Variant(ambient));
  bag.WriteProperty(u"BackStyle", Variant(stored_.BackStyle), kZero);
  bag.WriteProperty(u"BorderStyle", Variant(stored_.BorderStyle), kZero);
  bag.WriteProperty(u"qusername", Variant(stored_.qusername), kNoText);
  bag.WriteProperty(u"qyouridentity", Variant(stored_.qyouridentity), kNoText);
  bag.WriteProperty(u"qhostemail", Variant(stored_.qhostemail), kNoText);
  bag.WriteProperty(u"qconnecttoemail", Variant(stored_.qconnecttoemail), kNoText);
  bag.WriteProperty(u"QPOPMAILSERVER", Variant(stored_.QPOPMAILSERVER), kNoText);
  bag.WriteProperty(u"QSMTPMAILSERVER", Variant(stored_.QSMTPMAILSERVER), kNoText);
}

}  // namespace plx
