// The Designer plugin as Qt loads it, and a form with the control saved to a .ui file by
// QFormBuilder and loaded again by QUiLoader through the plugin.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPluginLoader>
#include <QUiLoader>
#include <QXmlStreamReader>
#include <QtDesigner/QDesignerComponents>
#include <QtDesigner/QDesignerFormEditorInterface>
#include <QtDesigner/QDesignerFormWindowCursorInterface>
#include <QtDesigner/QDesignerFormWindowInterface>
#include <QtDesigner/QDesignerFormWindowManagerInterface>
#include <QtDesigner/QDesignerIntegration>
#include <QtDesigner/QDesignerWidgetBoxInterface>
#include <QtDesigner/QFormBuilder>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

#include "container/toolbox_bitmap.h"
#include "qt/parlix_widget.h"

namespace plx {
namespace {

// Checks the built plugin library: what it reports about itself, the widget it makes, a form saved
// and loaded again, and the control inside a running form editor. The first three tests share the
// one plugin object that plugin() loads, while the form file test lets QUiLoader find the library
// and the last test goes through designer(), which builds one editor for the process. A password
// is set before each save, so that its absence from the written form means something. The plugin
// must still be uninitialized when the first test runs, so that test has to come before the editor
// loads plugins.
const QString kPluginDirectory = QStringLiteral(PARLIX_DESIGNER_PLUGIN_DIR);

// The static loader opens the library on the first call and keeps it, so each call returns the
// same object. The result is null when the library does not load or its root object does not
// implement the interface. The loader owns the object and callers must not delete it.
QDesignerCustomWidgetInterface* plugin() {
  static QPluginLoader loader(kPluginDirectory + "/libparlix_designer.so");
  return qobject_cast<QDesignerCustomWidgetInterface*>(loader.instance());
}

// The properties in the domXml `xml`, with their values as it writes them: "number:0",
// "string:", "bool:false".
std::map<std::string, std::string> properties_of(const QString& xml) {
  std::map<std::string, std::string> found;
  QXmlStreamReader reader(xml);
  while (!reader.atEnd()) {
    reader.readNext();
    if (!reader.isStartElement() || reader.name() != u"property") continue;
    // The name is copied out before the reader moves on, because the attributes belong to the
    // current element only.
    const std::string name = reader.attributes().value("name").toString().toStdString();
    // Steps into the value element, whose tag is the kind. For a property BackColor holding a
    // number element with the text 0, the entry becomes "number:0"; an empty string element gives
    // "string:".
    reader.readNextStartElement();
    const std::string kind = reader.name().toString().toStdString();
    found[name] = kind + ":" + reader.readElementText().toStdString();
  }
  // Malformed XML also ends the loop, so without this check a broken document would look like one
  // with fewer properties.
  EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
  return found;
}

TEST(DesignerPlugin, NamesTheWidgetInItsGroupWithTheToolboxPicture) {
  QDesignerCustomWidgetInterface* p = plugin();
  ASSERT_NE(p, nullptr) << "no plugin in " << kPluginDirectory.toStdString();
  EXPECT_EQ(p->name(), "plx::ParlixWidget");
  EXPECT_EQ(p->group(), "parlix");
  EXPECT_EQ(p->includeFile(), "qt/parlix_widget.h");
  EXPECT_FALSE(p->isContainer());
  EXPECT_FALSE(p->toolTip().isEmpty());
  EXPECT_FALSE(p->whatsThis().isEmpty());
  EXPECT_FALSE(p->isInitialized()) << "only Designer initializes it";
  const std::string bitmap = toolbox_bitmap();
  const QImage expected = QImage::fromData(reinterpret_cast<const uchar*>(bitmap.data()),
                                           static_cast<int>(bitmap.size()), "BMP");
  ASSERT_EQ(expected.size(), QSize(kToolboxWidth, kToolboxHeight));
  const QImage shown = p->icon().pixmap(expected.size()).toImage();
  // Image equality includes the pixel format, and going through a pixmap may change it, so both
  // sides are brought to one format first.
  EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32),
            expected.convertToFormat(QImage::Format_RGB32));
}

TEST(DesignerPlugin, ANewPlacementHoldsTheInitialValuesAndNoPassword) {
  const QString xml = plugin()->domXml();
  EXPECT_TRUE(xml.contains("<widget class=\"plx::ParlixWidget\" name=\"parlix\">"));
  using Values = std::map<std::string, std::string>;
  // The whole map is compared, so an extra entry such as qpassword or Font fails as surely as a
  // missing one.
  EXPECT_EQ(properties_of(xml), (Values{{"BackColor", "number:0"},
                                        {"ForeColor", "number:0"},
                                        {"Enabled", "bool:false"},
                                        {"BackStyle", "number:0"},
                                        {"BorderStyle", "number:0"},
                                        {"qusername", "string:"},
                                        {"qyouridentity", "string:"},
                                        {"qhostemail", "string:"},
                                        {"qconnecttoemail", "string:"},
                                        {"QPOPMAILSERVER", "string:"},
                                        {"QSMTPMAILSERVER", "string:"}}));
  // They are the values a new widget has.
  ParlixWidget fresh;
  for (const auto& [name, value] : properties_of(xml)) {
    const QVariant held = fresh.property(name.c_str());
    // Cuts the kind off at the first colon, so "number:0" is compared as "0" and "string:" as an
    // empty text.
    EXPECT_EQ(value.substr(value.find(':') + 1), held.typeId() == QMetaType::Bool
                                                     ? (held.toBool() ? "true" : "false")
                                                     : held.toString().toStdString())
        << name;
  }
}

TEST(DesignerPlugin, MakesTheWidgetInRunModeOutsideDesigner) {
  QWidget form;
  QWidget* made = plugin()->createWidget(&form);
  auto* widget = qobject_cast<ParlixWidget*>(made);
  ASSERT_NE(widget, nullptr) << "the plugin and the program share one ParlixWidget";
  EXPECT_EQ(widget->parent(), &form);
  EXPECT_FALSE(widget->designMode());
  // Showing a parent normally shows its children too, so the widget staying hidden is its own
  // doing.
  form.show();
  EXPECT_FALSE(widget->isVisible());
  EXPECT_EQ(widget->property("Enabled"), QVariant(false));
}

TEST(FormFile, TheStoredPropertiesRoundTripExactlyAndThePasswordIsNeverWritten) {
  QWidget form;
  form.setObjectName("chat");
  auto* placed = new ParlixWidget(&form);
  placed->setObjectName("parlix");
  QFont font("DejaVu Sans", 12);
  font.setBold(true);
  font.setItalic(true);
  font.setUnderline(true);
  const QString unicode = QString::fromUtf8(u8"Zo\u00eb \u0416\u0443\u043a \U0001F600 \u6f22");
  const std::map<const char*, QVariant> set = {
      {"BackColor", QVariant(static_cast<qint32>(0x8000000D))},
      {"ForeColor", QVariant(0x0000FFFF)},
      {"Enabled", QVariant(true)},
      {"Font", QVariant(font)},
      {"BackStyle", QVariant(1)},
      {"BorderStyle", QVariant(-2)},
      {"qusername", QVariant(unicode)},
      {"qyouridentity", QVariant(QString("<Ada & \"Bob\">"))},
      {"qhostemail", QVariant(QString("ada@example.test"))},
      {"qconnecttoemail", QVariant(QString("bob@example.test"))},
      {"QPOPMAILSERVER", QVariant(QString("pop3s://pop.example.test"))},
      {"QSMTPMAILSERVER", QVariant(QString("smtp.example.test:587"))},
  };
  // setProperty returns false for a name that is not a declared property, so a misspelt entry
  // stops here instead of silently becoming a dynamic property.
  for (const auto& [name, value] : set) ASSERT_TRUE(placed->setProperty(name, value)) << name;
  placed->set_qpassword("hunter2-secret");

  QBuffer file;
  file.open(QIODevice::WriteOnly);
  QFormBuilder().save(&file, &form);
  const QString ui = QString::fromUtf8(file.data());
  EXPECT_FALSE(ui.contains("qpassword"));
  EXPECT_FALSE(ui.contains("hunter2"));

  file.close();
  file.open(QIODevice::ReadOnly);
  QUiLoader loader;
  // With the default paths gone, the widget can only come from the plugin directory added next.
  loader.clearPluginPaths();
  loader.addPluginPath(kPluginDirectory);
  ASSERT_TRUE(loader.availableWidgets().contains("plx::ParlixWidget"));
  std::unique_ptr<QWidget> loaded(loader.load(&file));
  ASSERT_NE(loaded, nullptr) << loader.errorString().toStdString();
  auto* again = loaded->findChild<ParlixWidget*>("parlix");
  ASSERT_NE(again, nullptr);
  for (const auto& [name, value] : set) EXPECT_EQ(again->property(name), value) << name;
  EXPECT_EQ(static_cast<std::uint32_t>(again->control().BackColor()), 0x8000000Du);
  EXPECT_EQ(again->property("qpassword"), QVariant(QString()));
  EXPECT_FALSE(again->designMode());
}

// Designer's own form editor, without its windows: the plugins of the build tree, a widget box
// and the integration its form windows ask for.
QDesignerFormEditorInterface* designer() {
  // Built once on first use and never deleted, so the editor lives as long as the process.
  static QDesignerFormEditorInterface* core = [] {
    // Designer searches a folder named designer below each library path, hence the parent
    // directory. This has to precede createFormEditor, because the editor's plugin manager
    // collects the paths when it is created.
    QCoreApplication::addLibraryPath(QDir(kPluginDirectory).absoluteFilePath(".."));
    QDesignerComponents::initializeResources();
    QDesignerFormEditorInterface* editor = QDesignerComponents::createFormEditor(nullptr);
    QDesignerComponents::initializePlugins(editor);
    editor->setWidgetBox(qobject_cast<QDesignerWidgetBoxInterface*>(
        QDesignerComponents::createWidgetBox(editor, nullptr)));
    editor->setIntegration(new QDesignerIntegration(editor));
    return editor;
  }();
  return core;
}

TEST(Designer, ShowsTheSurfaceKeepsTheLimitMarksTheFormChangedAndNeverWritesThePassword) {
  QDesignerFormWindowInterface* form = designer()->formWindowManager()->createFormWindow(nullptr);
  ASSERT_TRUE(form->setContents(QStringLiteral(R"(<ui version="4.0"><class>Chat</class>
    <widget class="QWidget" name="Chat">
     <property name="geometry"><rect><x>0</x><y>0</y><width>900</width><height>900</height></rect></property>
     <widget class="plx::ParlixWidget" name="parlix">
      <property name="qhostemail"><string>ann@example.test</string></property>
     </widget>
    </widget></ui>)")));
  EXPECT_FALSE(form->isDirty()) << "loading changes nothing";
  form->show();
  auto* widget = form->findChild<ParlixWidget*>("parlix");
  ASSERT_NE(widget, nullptr);
  EXPECT_TRUE(widget->designMode());
  EXPECT_TRUE(widget->isVisibleTo(form));
  EXPECT_EQ(widget->qhostemail(), "ann@example.test");
  // Pixels per unit at 1440 units to the inch. At 96 dpi the factor is 1/15, so 4215 by 6120 units
  // come to about 281 by 408 pixels.
  const double x = widget->logicalDpiX() / 1440.0;
  const double y = widget->logicalDpiY() / 1440.0;
  EXPECT_EQ(widget->size(), QSize(static_cast<int>(4215 * x), static_cast<int>(6120 * y)));

  widget->set_qpassword("hunter2-secret");
  // The cursor applies the change as a Designer edit, which is what makes the form dirty; a direct
  // setter call would bypass that.
  form->cursor()->setWidgetProperty(widget, "qyouridentity", QString("Ann"));
  EXPECT_TRUE(form->isDirty());
  form->cursor()->setWidgetProperty(widget, "geometry", QRect(10, 10, 800, 800));
  // The 800 by 800 asked for is not granted: the width stays and the height stops at 6315 units,
  // about 421 pixels at 96 dpi.
  EXPECT_EQ(widget->size(), QSize(static_cast<int>(4215 * x), static_cast<int>(6315 * y)));

  const QString ui = form->contents();
  EXPECT_TRUE(ui.contains("<string>Ann</string>"));
  EXPECT_FALSE(ui.contains("qpassword"));
  EXPECT_FALSE(ui.contains("hunter2"));
  // Made without a parent, so the test has to delete it; the widget goes with it as its child.
  delete form;
}

}  // namespace
}  // namespace plx
