// The widget as the control's Qt face: its properties, methods and signals against the fakes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QMetaProperty>
#include <QMouseEvent>
#include <QSignalSpy>

#include "platform/error.h"
#include "qt/tests/widget_fixture.h"

namespace plx {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Exercises one ParlixWidget on a form, with fakes behind it that log the calls they get and raise
// events on demand. The fixture puts a signal spy on the notify signal of each property that
// ParlixWidget itself declares, and notified() turns the spies' counts into names and empties
// them, so a call reports what happened since the one before. A test that makes another widget has
// to call watch() for it before notified() says anything about it. The fakes raise their events
// synchronously, so no test here runs Qt's loop.
struct Widget : ::testing::Test, test::OnAForm {
  // A spy on the NOTIFY signal of each property of the control.
  std::vector<std::pair<std::string, std::unique_ptr<QSignalSpy>>> spies;

  Widget() { watch(widget); }

  void watch(ParlixWidget* w) {
    spies.clear();
    const QMetaObject& meta = ParlixWidget::staticMetaObject;
    // Starting at the offset leaves out the properties inherited from QWidget.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
      const QMetaProperty property = meta.property(i);
      // The pointer is needed because a spy can be neither copied nor moved, which a growing
      // vector would require.
      spies.emplace_back(property.name(), std::make_unique<QSignalSpy>(w, property.notifySignal()));
    }
  }
  // The names of the properties notified since the last call, once for each notification.
  std::vector<std::string> notified() {
    std::vector<std::string> names;
    for (auto& [name, spy] : spies) {
      // Names come out in the order the properties are declared, not in the order of the signals.
      // Setting BackColor twice gives BackColor twice.
      for (qsizetype i = 0; i < spy->count(); ++i) names.push_back(name);
      spy->clear();
    }
    return names;
  }
};

TEST_F(Widget, ANewPlacementHasTheInitialValuesAndTheContainersFont) {
  QFont form_font("DejaVu Serif", 13);
  // The form gets its font before the widget is made, since the new widget takes its font from the
  // container it is placed on.
  form.setFont(form_font);
  auto* placed = new ParlixWidget(parts, &form);
  watch(placed);
  EXPECT_EQ(placed->property("BackColor"), QVariant(0));
  EXPECT_EQ(placed->property("ForeColor"), QVariant(0));
  EXPECT_EQ(placed->property("Enabled"), QVariant(false));
  EXPECT_EQ(placed->property("BackStyle"), QVariant(0));
  EXPECT_EQ(placed->property("BorderStyle"), QVariant(0));
  EXPECT_EQ(placed->property("Font").value<QFont>().family(), "DejaVu Serif");
  EXPECT_EQ(placed->property("Font").value<QFont>().pointSizeF(), 13);
  EXPECT_EQ(placed->control().Font(), placed->control().Font()) << "one object, by reference";
  for (const char* text : {"qpassword", "qusername", "qyouridentity", "qhostemail",
                           "qconnecttoemail", "QPOPMAILSERVER", "QSMTPMAILSERVER"}) {
    EXPECT_EQ(placed->property(text), QVariant(QString())) << text;
  }
  EXPECT_THAT(notified(), IsEmpty()) << "the initial values are set without notification";
}

TEST_F(Widget, EveryPropertyKeepsItsValueExactlyAndNotifiesOnEverySet) {
  QFont font("DejaVu Sans");
  font.setPointSizeF(10.5);
  font.setWeight(QFont::DemiBold);
  font.setItalic(true);
  font.setStrikeOut(true);
  // The lone \xD800 is half of a surrogate pair and not valid text. A detour through UTF-8 would
  // replace it, so this value shows that the units are passed on unchanged.
  const QString unicode =
      QString::fromUtf16(u"na\u00efve \U0001F600 \xD800 \u05E9\u05DC\u05D5\u05DD");
  // The two styles take the ends of the 16-bit range, and the first color has its top bit set, so
  // that it is negative as a signed number.
  const struct Case {
    const char* name;
    QVariant value;
  } kCases[] = {
      {"BackColor", QVariant(static_cast<qint32>(0x8000000D))},  // the highlight, negative
      {"ForeColor", QVariant(0x0000FFFF)},
      {"Enabled", QVariant(true)},
      {"Font", QVariant(font)},
      {"BackStyle", QVariant(-32768)},
      {"BorderStyle", QVariant(32767)},
      {"qusername", QVariant(unicode)},
      {"qyouridentity", QVariant(QString("Ada"))},
      {"qhostemail", QVariant(QString("ada@example.test"))},
      {"qconnecttoemail", QVariant(QString("bob@example.test"))},
      {"QPOPMAILSERVER", QVariant(QString("pop.example.test"))},
      {"QSMTPMAILSERVER", QVariant(QString("smtp.example.test:587"))},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Reading also empties the spies, so the two names expected below can only come from this
    // case, and a notification by some other property would show.
    ASSERT_TRUE(notified().empty());
    ASSERT_TRUE(widget->setProperty(c.name, c.value));
    EXPECT_EQ(widget->property(c.name), c.value);
    ASSERT_TRUE(widget->setProperty(c.name, c.value));
    EXPECT_THAT(notified(), ElementsAre(c.name, c.name)) << "also when the value is the same";
  }
  // What the control holds, seen from its own side.
  EXPECT_EQ(static_cast<std::uint32_t>(widget->control().BackColor()), 0x8000000Du);
  EXPECT_EQ(widget->control().Enabled(), Boolean::True);
  EXPECT_EQ(widget->control().BackStyle(), -32768);
  EXPECT_EQ(widget->control().qusername(),
            u"na\u00efve \U0001F600 \xD800 \u05E9\u05DC\u05D5\u05DD");
  // The QFont is taken apart into the control's own description: DemiBold becomes weight 600, the
  // half point survives, and the underline that was not set stays off.
  const FontDescription held = widget->control().Font()->description();
  EXPECT_EQ(held.name, u"DejaVu Sans");
  EXPECT_EQ(held.size, 10.5);
  EXPECT_EQ(held.weight, 600);
  EXPECT_TRUE(held.italic);
  EXPECT_FALSE(held.underline);
  EXPECT_TRUE(held.strikethrough);
}

TEST_F(Widget, AFontKeepsTheCharacterSetItHad) {
  // The last field is the character set, 2 here. A QFont carries none, so the setter has to take
  // it over from the font it replaces.
  auto symbol =
      std::make_shared<plx::Font>(FontDescription{u"Symbol", 12, 400, false, false, false, 2});
  widget->control().set_Font(symbol);
  widget->setProperty("Font", QFont("DejaVu Sans", 9));
  EXPECT_EQ(widget->control().Font()->charset(), 2);
  EXPECT_EQ(widget->control().Font()->name(), u"DejaVu Sans");
}

TEST_F(Widget, AStyleBeyond16BitsIsRefusedAndTheValueStays) {
  widget->setProperty("BackStyle", 1);
  // Drops the notification of the accepted set above, so that the last check sees only the refused
  // ones.
  notified();
  // One past each end of the range, and a value that a plain cut to 16 bits would turn into 4464.
  for (const int value : {32768, -32769, 70000}) {
    widget->setProperty("BackStyle", value);
    widget->setProperty("BorderStyle", value);
  }
  EXPECT_EQ(widget->property("BackStyle"), QVariant(1));
  EXPECT_EQ(widget->property("BorderStyle"), QVariant(0));
  EXPECT_THAT(notified(), IsEmpty());
}

TEST_F(Widget, ThePasswordIsSetByItsSetterOnlyAndIsNeitherStoredNorShown) {
  const QMetaObject& meta = ParlixWidget::staticMetaObject;
  const QMetaProperty password = meta.property(meta.indexOfProperty("qpassword"));
  EXPECT_FALSE(password.isWritable()) << "no form writer may store what it cannot load";
  EXPECT_FALSE(password.isStored());
  EXPECT_FALSE(password.isDesignable());
  // The property has no writer, so Qt refuses the set and returns false, and the value stays
  // empty.
  EXPECT_FALSE(widget->setProperty("qpassword", QString("nope")));
  EXPECT_EQ(widget->property("qpassword"), QVariant(QString()));
  ASSERT_TRUE(QMetaObject::invokeMethod(widget, "set_qpassword", Q_ARG(QString, "s3cret")));
  EXPECT_EQ(widget->property("qpassword"), QVariant(QString("s3cret")));
  EXPECT_THAT(notified(), ElementsAre("qpassword"));
  // Every other property of the control is writable, stored and shown.
  for (const char* name :
       {"BackColor", "ForeColor", "Enabled", "Font", "BackStyle", "BorderStyle", "qusername",
        "qyouridentity", "qhostemail", "qconnecttoemail", "QPOPMAILSERVER", "QSMTPMAILSERVER"}) {
    const QMetaProperty p = meta.property(meta.indexOfProperty(name));
    EXPECT_TRUE(p.isWritable() && p.isStored() && p.isDesignable()) << name;
  }
}

TEST_F(Widget, TheMethodsReachTheControlByNameAndTheirFailuresReachTheCaller) {
  widget->set_qhostemail("ada@example.test");
  widget->set_qconnecttoemail("bob@example.test");
  widget->set_QSMTPMAILSERVER("smtp.example.test");
  ASSERT_TRUE(QMetaObject::invokeMethod(widget, "qconnect"));
  EXPECT_THAT(log.lines_with("sendmail"), ElementsAre("qemail.sendmail()"));
  EXPECT_THAT(log.lines_with("Listen"), ElementsAre("Winsock11.Listen()"));
  // Starts out valid, so that an untouched variable cannot pass for the empty result.
  QVariant result(42);
  ASSERT_TRUE(QMetaObject::invokeMethod(widget, "qlisten", Q_RETURN_ARG(QVariant, result)));
  EXPECT_FALSE(result.isValid()) << "an empty result";
  EXPECT_THAT(log.lines_with("checkmail"), ElementsAre("qpop.checkmail()"));
  try {
    widget->qwsendmessage("hello");
    ADD_FAILURE() << "sending on a closed socket must fail";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), 40006);
  }
  ASSERT_TRUE(QMetaObject::invokeMethod(widget, "Refresh"));
}

TEST_F(Widget, TheControlsEventsAreItsSignalsWithTheirText) {
  std::vector<std::string> seen;
  QObject::connect(widget, &ParlixWidget::qconnecttostatus,
                   [&](const QString& s) { seen.push_back("connect " + s.toStdString()); });
  QObject::connect(widget, &ParlixWidget::qlistenstatus,
                   [&](const QString& s) { seen.push_back("listen " + s.toStdString()); });
  QObject::connect(widget, &ParlixWidget::qmessagereceived,
                   [&](const QString& s) { seen.push_back("message " + s.toStdString()); });
  // The text of this event is replaced by the control's own wording, whose spelling the check
  // keeps as it is, while the text from pouchly goes through unchanged.
  parts.envolt().raise_statuschange(u"EMAIL SENT");
  parts.pouchly().raise_statuschange(u"checking \u00e9");
  testing::FakeWinsock& waiter = parts.winsock(u"Winsock12");
  waiter.set_state(winsock_state::Connected);
  waiter.raise_DataArrival(u"hi \U0001F600");
  EXPECT_THAT(seen, ElementsAre("connect waitnig for response...", "listen checking \u00e9",
                                "message hi \U0001F600"));
}

TEST_F(Widget, ASlotMayDestroyTheWidgetInsideItsOwnSignal) {
  // The delete happens while the emitting code is still on the stack, so nothing after the
  // emission may touch the widget or its control.
  QObject::connect(widget, &ParlixWidget::qlistenstatus, [&] {
    delete widget;
    widget = nullptr;
  });
  parts.pouchly().raise_statuschange(u"bye");
  EXPECT_EQ(widget, nullptr);
}

TEST_F(Widget, MouseAndKeysRaiseNoneOfTheStandardEvents) {
  // Design mode makes the widget visible, so a missing signal cannot be put down to a hidden
  // widget.
  widget->setDesignMode(true);
  form.show();
  int raised = 0;
  const auto count = [&raised] { ++raised; };
  QObject::connect(widget, &ParlixWidget::Click, count);
  QObject::connect(widget, &ParlixWidget::DblClick, count);
  QObject::connect(widget, &ParlixWidget::KeyDown, count);
  QObject::connect(widget, &ParlixWidget::KeyPress, count);
  QObject::connect(widget, &ParlixWidget::KeyUp, count);
  QObject::connect(widget, &ParlixWidget::MouseDown, count);
  QObject::connect(widget, &ParlixWidget::MouseMove, count);
  QObject::connect(widget, &ParlixWidget::MouseUp, count);
  const QPointF at(10, 10);
  for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                  QEvent::MouseButtonDblClick, QEvent::MouseMove}) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // sendEvent delivers at once and needs neither focus nor a pointer over the widget.
    QApplication::sendEvent(widget, &event);
  }
  for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
    QKeyEvent event(type, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(widget, &event);
  }
  EXPECT_EQ(raised, 0);
}

TEST_F(Widget, AtRunTimeTheWidgetIsNotShownAtAnySizeInDesignModeItIs) {
  form.show();
  EXPECT_FALSE(widget->isVisible());
  widget->show();
  widget->resize(50, 50);
  EXPECT_FALSE(widget->isVisible()) << "show() does not show it at run time";
  // The form is already shown, so the change of mode has to take effect at once in both
  // directions, without another show() or hide().
  widget->setDesignMode(true);
  EXPECT_TRUE(widget->isVisible());
  widget->setDesignMode(false);
  EXPECT_FALSE(widget->isVisible());
}

}  // namespace
}  // namespace plx
