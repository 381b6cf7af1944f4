/*
 * Resets the stored properties and defines their setters. The setters share one path, store(),
 * which assigns the field and then passes the site a name; a value equal to the stored one is not
 * filtered out. InitProperties writes the fields directly, so it notifies nothing.
 */
#include "control/parlix.h"

namespace plx {

void parlix::InitProperties() {
  // Replaces the whole structure, so a password set earlier is cleared too. This leaves Font
  // unset, which is why the ambient font must be assigned after it.
  stored_ = StoredProperties{};
  stored_.Font = site_.AmbientFont();
}

void parlix::set_BackColor(std::int32_t value) {
  store(stored_.BackColor, value, u"BackColor");
}

void parlix::set_ForeColor(std::int32_t value) {
  store(stored_.ForeColor, value, u"ForeColor");
}

void parlix::set_Enabled(Boolean value) {
  store(stored_.Enabled, value, u"Enabled");
}

// Takes the reference by value and moves it on; the font object itself is shared with the caller,
// not copied.
void parlix::set_Font(FontRef font) {
  store(stored_.Font, std::move(font), u"Font");
}

void parlix::set_BackStyle(std::int16_t value) {
  store(stored_.BackStyle, value, u"BackStyle");
}

void parlix::set_BorderStyle(std::int16_t value) {
  store(stored_.BorderStyle, value, u"BorderStyle");
}

void parlix::set_qpassword(const String& value) {
  store(stored_.qpassword, value, u"qpassword");
}

void parlix::set_qusername(const String& value) {
  store(stored_.qusername, value, u"qusername");
}

void parlix::set_qyouridentity(const String& value) {
  store(stored_.qyouridentity, value, u"qyouridentity");
}

void parlix::set_qhostemail(const String& value) {
  store(stored_.qhostemail, value, u"qhostemail");
}

void parlix::set_qconnecttoemail(const String& value) {
  store(stored_.qconnecttoemail, value, u"qconnecttoemail");
}

void parlix::set_QPOPMAILSERVER(const String& value) {
  store(stored_.QPOPMAILSERVER, value, u"QPOPMAILSERVER");
}

void parlix::set_QSMTPMAILSERVER(const String& value) {
  store(stored_.QSMTPMAILSERVER, value, u"QSMTPMAILSERVER");
}

}  // namespace plx
