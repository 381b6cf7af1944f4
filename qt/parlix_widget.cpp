/*
 * Hosts one control inside a QWidget and translates both ways: Qt strings, fonts and pixel sizes
 * go in as the control's own kinds, and its events and change notices come out as signals.
 * Property values live in the control, not here. The control calls back through WidgetSite for its
 * size, mode and ambient font, and a resize of the widget leads to its Resize, which may write a
 * size back the same way. design_mode_ governs visibility, painting and the mode the control sees.
 */
#include "qt/parlix_widget.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QEvent>
#include <QMetaProperty>
#include <QPainter>
#include <QTextOption>
#include <QtDebug>

#include "control/design.h"
#include "platform/text.h"
#include "qt/ole_palette.h"
#include "qt/qt_component_factory.h"
#include "qt/qt_values.h"

namespace plx {

namespace {

constexpr double kTwipsPerInch = 1440;

// The most pixels that fit in `twips`. A quotient a rounding error below a whole number counts
// as that number.
int pixels(double twips, double twips_per_pixel) {
  // Rounding down keeps the size that is read back within the twips asked for. At 100 DPI a pixel
  // is 14.4 twips, so 4215 twips give 292 pixels, read back as 4204.8; 293 would read back as
  // 4219.2, above the limit.
  return static_cast<int>(std::floor(twips / twips_per_pixel + 1e-6));
}

}  // namespace

// The widget as the control's container. Sizes are the widget's own, in twips; the change
// notification is the property's NOTIFY signal.
class ParlixWidget::WidgetSite final : public Site {
 public:
  explicit WidgetSite(ParlixWidget& widget) : widget_(widget) {}

  void PropertyChanged(const String& name) override {
    const QMetaObject& meta = ParlixWidget::staticMetaObject;
    // The lookup is case-sensitive, so Font finds the control's property and not QWidget's own
    // font. A name that is no property here is ignored.
    const int index = meta.indexOfProperty(to_utf8(name).c_str());
    if (index >= 0) meta.property(index).notifySignal().invoke(&widget_, Qt::DirectConnection);
  }
  FontRef AmbientFont() override { return widget_.ambient_font_; }
  bool UserMode() override { return !widget_.design_mode_; }
  float Width() override {
    return static_cast<float>(widget_.width() * widget_.twips_per_pixel_x());
  }
  void set_Width(float twips) override {
    widget_.resize(pixels(twips, widget_.twips_per_pixel_x()), widget_.height());
  }
  float Height() override {
    return static_cast<float>(widget_.height() * widget_.twips_per_pixel_y());
  }
  void set_Height(float twips) override {
    widget_.resize(widget_.width(), pixels(twips, widget_.twips_per_pixel_y()));
  }

 private:
  ParlixWidget& widget_;
};

ParlixWidget::ParlixWidget(QWidget* parent)
    : ParlixWidget(qt::QtComponentFactory::of_this_thread(), nullptr, parent) {}

ParlixWidget::ParlixWidget(ComponentFactory& components, QWidget* parent)
    : ParlixWidget(nullptr, &components, parent) {}

// Members are initialised in the order the class declares them, and each needs the ones before:
// parts_ the factory and the ambient font, control_ the site and the parts, labels_ the labels
// made while the control was constructed. Destruction runs backwards, so the control goes while
// its site, parts and factory still exist. Reordering the declarations would break both.
ParlixWidget::ParlixWidget(std::shared_ptr<ComponentFactory> own, ComponentFactory* lent,
                           QWidget* parent)
    : QWidget(parent),
      own_components_(std::move(own)),
      ambient_font_(std::make_shared<plx::Font>(qt::to_font_description(font()))),
      site_(std::make_unique<WidgetSite>(*this)),
      parts_(lent ? *lent : *own_components_, ambient_font_),
      control_(std::make_unique<parlix>(*site_, parts_)),
      labels_(parts_.take_created()) {
  ConnectionPoint& events = control_->events();
  events.on_qconnecttostatus(
      [this](const String& text) { emit qconnecttostatus(qt::to_qstring(text)); });
  events.on_qlistenstatus([this](const String& text) { emit qlistenstatus(qt::to_qstring(text)); });
  events.on_qmessagereceived(
      [this](const String& text) { emit qmessagereceived(qt::to_qstring(text)); });
  control_->InitProperties();
  const ControlDesign& design = parlix_design();
  resize(pixels(design.width, twips_per_pixel_x()), pixels(design.height, twips_per_pixel_y()));
  // Called by hand because Qt holds back the resize event of a widget that is not shown. The size
  // is recorded only afterwards, since the control may have cut it.
  control_->Resize();
  placed_size_ = size();
  // An explicit hide, so that showing the parent later does not show this widget with it.
  setVisible(false);
}

ParlixWidget::~ParlixWidget() = default;

void ParlixWidget::setDesignMode(bool on) {
  // Set before setVisible, which lets the widget appear only when this flag is on.
  design_mode_ = on;
  setVisible(on);
}

QFont ParlixWidget::Font() const {
  const FontRef font = control_->Font();
  return font ? qt::to_qfont(font->description()) : this->font();
}

void ParlixWidget::set_Font(const QFont& font) {
  // A QFont carries no character set, so it is taken from the font being replaced, or is 0 when
  // there is none.
  const FontRef current = control_->Font();
  control_->set_Font(
      std::make_shared<plx::Font>(qt::to_font_description(font, current ? current->charset() : 0)));
}

bool ParlixWidget::fits_16_bits(int value, const char* name) {
  // The range is -32768 to 32767. Without the test the callers' casts would wrap: 40000 would
  // reach the control as -25536.
  if (value >= std::numeric_limits<std::int16_t>::min() &&
      value <= std::numeric_limits<std::int16_t>::max()) {
    return true;
  }
  qWarning("ParlixWidget: %s is a 16-bit value; %d is refused", name, value);
  return false;
}

void ParlixWidget::set_BackStyle(int value) {
  if (fits_16_bits(value, "BackStyle")) control_->set_BackStyle(static_cast<std::int16_t>(value));
}

void ParlixWidget::set_BorderStyle(int value) {
  if (fits_16_bits(value, "BorderStyle")) {
    control_->set_BorderStyle(static_cast<std::int16_t>(value));
  }
}

QString ParlixWidget::qpassword() const {
  return qt::to_qstring(control_->qpassword());
}

void ParlixWidget::set_qpassword(const QString& value) {
  control_->set_qpassword(qt::to_string(value));
}

QString ParlixWidget::qusername() const {
  return qt::to_qstring(control_->qusername());
}

void ParlixWidget::set_qusername(const QString& value) {
  control_->set_qusername(qt::to_string(value));
}

QString ParlixWidget::qyouridentity() const {
  return qt::to_qstring(control_->qyouridentity());
}

void ParlixWidget::set_qyouridentity(const QString& value) {
  control_->set_qyouridentity(qt::to_string(value));
}

QString ParlixWidget::qhostemail() const {
  return qt::to_qstring(control_->qhostemail());
}

void ParlixWidget::set_qhostemail(const QString& value) {
  control_->set_qhostemail(qt::to_string(value));
}

QString ParlixWidget::qconnecttoemail() const {
  return qt::to_qstring(control_->qconnecttoemail());
}

void ParlixWidget::set_qconnecttoemail(const QString& value) {
  control_->set_qconnecttoemail(qt::to_string(value));
}

QString ParlixWidget::QPOPMAILSERVER() const {
  return qt::to_qstring(control_->QPOPMAILSERVER());
}

void ParlixWidget::set_QPOPMAILSERVER(const QString& value) {
  control_->set_QPOPMAILSERVER(qt::to_string(value));
}

QString ParlixWidget::QSMTPMAILSERVER() const {
  return qt::to_qstring(control_->QSMTPMAILSERVER());
}

void ParlixWidget::set_QSMTPMAILSERVER(const QString& value) {
  control_->set_QSMTPMAILSERVER(qt::to_string(value));
}

QVariant ParlixWidget::qlisten() {
  control_->qlisten();
  return QVariant();
}

void ParlixWidget::qcsendmessage(const QString& newoutgoingmessage) {
  control_->qcsendmessage(qt::to_string(newoutgoingmessage));
}

void ParlixWidget::qwsendmessage(const QString& newoutgoingmessage) {
  control_->qwsendmessage(qt::to_string(newoutgoingmessage));
}

QSize ParlixWidget::sizeHint() const {
  return placed_size_;
}

void ParlixWidget::setVisible(bool visible) {
  // show() comes through here too, so in run mode it amounts to a hide.
  QWidget::setVisible(visible && design_mode_);
}

double ParlixWidget::twips_per_pixel_x() const {
  return kTwipsPerInch / logicalDpiX();
}

double ParlixWidget::twips_per_pixel_y() const {
  return kTwipsPerInch / logicalDpiY();
}

bool ParlixWidget::event(QEvent* event) {
  // A new font of the container is a new ambient font object; the control keeps the one it
  // holds.
  if (event->type() == QEvent::FontChange) {
    ambient_font_ = std::make_shared<plx::Font>(qt::to_font_description(font()));
  }
  return QWidget::event(event);
}

void ParlixWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The control may set its size through WidgetSite, which resizes the widget and can enter this
  // handler again before the outer call returns.
  control_->Resize();
}

// Each label in its box, in tab order; its text wraps within the box and is cut at its edges.
void ParlixWidget::paintEvent(QPaintEvent*) {
  if (!design_mode_) return;
  QPainter painter(this);
  const QPalette& colours = palette();
  painter.fillRect(rect(), colours.color(QPalette::Window));
  // Sorted as a copy, so labels_ keeps the order of creation; the stable sort falls back on that
  // order where tab indexes are equal.
  std::vector<const Label*> in_order = labels_;
  std::stable_sort(in_order.begin(), in_order.end(),
                   [](const Label* a, const Label* b) { return a->TabIndex() < b->TabIndex(); });
  const double x = twips_per_pixel_x();
  const double y = twips_per_pixel_y();
  QTextOption layout(Qt::AlignLeft | Qt::AlignTop);
  layout.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  for (const Label* label : in_order) {
    // Boxes stay fractional rather than going through pixels(): at 96 DPI, or 15 twips a pixel, a
    // Left of 100 twips lies at 6.67 pixels.
    const QRectF box(label->Left() / x, label->Top() / y, label->Width() / x, label->Height() / y);
    painter.save();
    painter.setClipRect(box);
    painter.fillRect(box, qt::ole_colour(label->BackColor(), colours));
    painter.setPen(qt::ole_colour(label->ForeColor(), colours));
    const FontRef font = label->Font();
    painter.setFont(font ? qt::to_qfont(font->description()) : this->font());
    painter.drawText(box, qt::to_qstring(label->Caption()), layout);
    painter.restore();
  }
}

}  // namespace plx
