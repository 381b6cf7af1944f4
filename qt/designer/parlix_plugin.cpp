/*
 * Describes the chat widget to Qt's form tools and builds it for them. Texts, picture and XML are
 * made afresh on each call; the only state is the form editor core that initialize stores, which
 * createWidget reads to choose between design and run mode.
 */
#include "qt/designer/parlix_plugin.h"

#include <QPixmap>
#include <QtDesigner/QDesignerFormWindowInterface>

#include "container/toolbox_bitmap.h"
#include "qt/parlix_widget.h"

namespace plx {

// Read from the meta-object, so it includes the namespace: plx::ParlixWidget. domXml uses it as
// the widget's class.
QString ParlixPlugin::name() const {
  return QString::fromLatin1(ParlixWidget::staticMetaObject.className());
}

QString ParlixPlugin::group() const {
  return QStringLiteral("parlix");
}

QString ParlixPlugin::toolTip() const {
  return QStringLiteral("parlix: a chat with someone whose e-mail address you know");
}

QString ParlixPlugin::whatsThis() const {
  return QStringLiteral(
      "The parlix chat control. qconnect mails an invitation to qconnecttoemail and waits on "
      "the chat port; qlisten reads the POP3 mailbox until an invitation comes and connects to "
      "the caller. Texts go with qcsendmessage and qwsendmessage and arrive as "
      "qmessagereceived; everything else arrives as qconnecttostatus and qlistenstatus. The "
      "control is invisible while the program runs.");
}

QString ParlixPlugin::includeFile() const {
  return QStringLiteral("qt/parlix_widget.h");
}

QIcon ParlixPlugin::icon() const {
  const std::string bitmap = toolbox_bitmap();
  QPixmap picture;
  // The bytes are read before loadFromData returns, so `bitmap` need not outlive this function.
  // Data that cannot be decoded leaves the picture null.
  picture.loadFromData(reinterpret_cast<const uchar*>(bitmap.data()),
                       static_cast<uint>(bitmap.size()), "BMP");
  return QIcon(picture);
}

QWidget* ParlixPlugin::createWidget(QWidget* parent) {
  auto* widget = new ParlixWidget(parent);
  // Both tests count: QUiLoader gives no core, while Designer's preview has one but its `parent`
  // lies in no form window.
  widget->setDesignMode(core_ != nullptr &&
                        QDesignerFormWindowInterface::findFormWindow(parent) != nullptr);
  return widget;
}

void ParlixPlugin::initialize(QDesignerFormEditorInterface* core) {
  core_ = core;
}

QString ParlixPlugin::domXml() const {
  QString properties;
  for (const char* number : {"BackColor", "ForeColor", "BackStyle", "BorderStyle"}) {
    properties += QStringLiteral("  <property name=\"%1\"><number>0</number></property>\n")
                      .arg(QLatin1String(number));
  }
  properties += QStringLiteral("  <property name=\"Enabled\"><bool>false</bool></property>\n");
  for (const char* text : {"qusername", "qyouridentity", "qhostemail", "qconnecttoemail",
                           "QPOPMAILSERVER", "QSMTPMAILSERVER"}) {
    properties +=
        QStringLiteral("  <property name=\"%1\"><string/></property>\n").arg(QLatin1String(text));
  }
  // The two-argument arg() fills both places in one pass, so a percent sign within `properties`
  // would not be taken for a place marker.
  return QStringLiteral(
             "<ui language=\"c++\">\n <widget class=\"%1\" name=\"parlix\">\n%2 "
             "</widget>\n</ui>\n")
      .arg(name(), properties);
}

}  // namespace plx
