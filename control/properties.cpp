#include "control/parlix.h"

namespace plx {

void parlix::InitProperties() {
  stored_ = StoredProperties{};
  stored_.Font = site_.AmbientFont();
}

void parlix::set_BackColor(std::int32_t value) {
  stored_.BackColor = value;
  site_.PropertyChanged(u"BackColor");
}

void parlix::set_ForeColor(std::int32_t value) {
  stored_.ForeColor = value;
  site_.PropertyChanged(u"ForeColor");
}

void parlix::set_Enabled(Boolean value) {
  stored_.Enabled = value;
  site_.PropertyChanged(u"Enabled");
}

void parlix::set_Font(FontRef font) {
  stored_.Font = std::move(font);
  site_.PropertyChanged(u"Font");
}

void parlix::set_BackStyle(std::int16_t value) {
  stored_.BackStyle = value;
  site_.PropertyChanged(u"BackStyle");
}

void parlix::set_BorderStyle(std::int16_t value) {
  stored_.BorderStyle = value;
  site_.PropertyChanged(u"BorderStyle");
}

void parlix::set_qpassword(const String& value) {
  stored_.qpassword = value;
  site_.PropertyChanged(u"qpassword");
}

void parlix::set_qusername(const String& value) {
  stored_.qusername = value;
  site_.PropertyChanged(u"qusername");
}

void parlix::set_qyouridentity(const String& value) {
  stored_.qyouridentity = value;
  site_.PropertyChanged(u"qyouridentity");
}

void parlix::set_qhostemail(const String& value) {
  stored_.qhostemail = value;
  site_.PropertyChanged(u"qhostemail");
}

void parlix::set_qconnecttoemail(const String& value) {
  stored_.qconnecttoemail = value;
  site_.PropertyChanged(u"qconnecttoemail");
}

void parlix::set_QPOPMAILSERVER(const String& value) {
  stored_.QPOPMAILSERVER = value;
  site_.PropertyChanged(u"QPOPMAILSERVER");
}

void parlix::set_QSMTPMAILSERVER(const String& value) {
  stored_.QSMTPMAILSERVER = value;
  site_.PropertyChanged(u"QSMTPMAILSERVER");
}

}  // namespace plx
