// The control as a Qt widget: one plx::parlix inside a QWidget, which is its container. Its
// properties are Q_PROPERTYs under the control's own names, its methods Q_INVOKABLEs, its
// events signals; Qt Designer shows it through the plugin in qt/designer/.
//
// - Every value keeps what the control holds: the OLE colours are their 32 bits (a system
//   colour is negative), Enabled is a bool (the control's True and False), the texts cross
//   unit for unit. BackStyle and BorderStyle are 16-bit; Qt's forms know no 16-bit type, so
//   the properties are ints and a value beyond 16 bits is refused with a warning, the
//   property keeping its value. Font is a QFont (Qt's forms keep whole point sizes only); the
//   C++ host that wants the control's font object itself has control().Font().
// - qpassword is a secret. No Qt form writer may store it: the property is not writable
//   through the meta-object system (QFormBuilder writes every writable property, whatever
//   STORED says), is STORED false for Designer's own writer, and is not DESIGNABLE, so that
//   no property editor shows it. The host sets it with set_qpassword.
// - Every setter notifies the container as the control does, on every call: the property's
//   NOTIFY signal.
// - A method that fails throws plx::Error, as the control's methods do, with the steps before
//   the failure done. Qt's own code does not expect exceptions: call the methods from a try
//   block of the host's, never let one leave through a signal of Qt's.
// - The control's events are the signals qconnecttostatus, qlistenstatus and
//   qmessagereceived, emitted synchronously from the step that raises them; a slot may call
//   the widget again, and may destroy it. The eight standard events are declared as the
//   control declares them and, like the control's, never emitted.
//
// Design mode (Designer's form editor) shows the design surface: the control's four labels at
// the screen's DPI (1440 twips an inch). At run time the widget is invisible, at any size, and
// show() does not show it. The size the control allows (4215 x 6315 twips) is kept on every
// resize.
//
// Everything runs on the thread the widget lives on, like every QWidget: the control's timers,
// sockets and mail components deliver their events there, from Qt's loop.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QFont>
#include <QString>
#include <QVariant>
#include <QWidget>

#include "container/surface_parts.h"
#include "control/parlix.h"

namespace plx {

class ParlixWidget : public QWidget {
  Q_OBJECT
  Q_PROPERTY(qint32 BackColor READ BackColor WRITE set_BackColor NOTIFY BackColorChanged)
  Q_PROPERTY(qint32 ForeColor READ ForeColor WRITE set_ForeColor NOTIFY ForeColorChanged)
  Q_PROPERTY(bool Enabled READ Enabled WRITE set_Enabled NOTIFY EnabledChanged)
  Q_PROPERTY(QFont Font READ Font WRITE set_Font NOTIFY FontChanged)
  Q_PROPERTY(int BackStyle READ BackStyle WRITE set_BackStyle NOTIFY BackStyleChanged)
  Q_PROPERTY(int BorderStyle READ BorderStyle WRITE set_BorderStyle NOTIFY BorderStyleChanged)
  Q_PROPERTY(QString qpassword READ qpassword NOTIFY qpasswordChanged DESIGNABLE false STORED false)
  Q_PROPERTY(QString qusername READ qusername WRITE set_qusername NOTIFY qusernameChanged)
  Q_PROPERTY(
      QString qyouridentity READ qyouridentity WRITE set_qyouridentity NOTIFY qyouridentityChanged)
  Q_PROPERTY(QString qhostemail READ qhostemail WRITE set_qhostemail NOTIFY qhostemailChanged)
  Q_PROPERTY(QString qconnecttoemail READ qconnecttoemail WRITE set_qconnecttoemail NOTIFY
                 qconnecttoemailChanged)
  Q_PROPERTY(QString QPOPMAILSERVER READ QPOPMAILSERVER WRITE set_QPOPMAILSERVER NOTIFY
                 QPOPMAILSERVERChanged)
  Q_PROPERTY(QString QSMTPMAILSERVER READ QSMTPMAILSERVER WRITE set_QSMTPMAILSERVER NOTIFY
                 QSMTPMAILSERVERChanged)

 public:
  // A new placement, in run mode, with the control's sub-objects on Qt's loop, from the
  // thread's QtComponentFactory (qt/qt_component_factory.h), which the widget holds. The
  // control gets its initial values (InitProperties), the design size and a Resize, as a
  // container gives a new placement.
  explicit ParlixWidget(QWidget* parent = nullptr);
  // The same with the sub-objects from `components`, which must outlive the widget.
  explicit ParlixWidget(ComponentFactory& components, QWidget* parent = nullptr);
  ~ParlixWidget() override;

  // Design mode shows the design surface; run mode hides the widget.
  bool designMode() const { return design_mode_; }
  void setDesignMode(bool on);

  // The control itself, e.g. to reach a member by name or identifier (parlix::Invoke) or its
  // font object.
  parlix& control() { return *control_; }

  qint32 BackColor() const { return control_->BackColor(); }
  void set_BackColor(qint32 value) { control_->set_BackColor(value); }
  qint32 ForeColor() const { return control_->ForeColor(); }
  void set_ForeColor(qint32 value) { control_->set_ForeColor(value); }
  bool Enabled() const { return control_->Enabled() == Boolean::True; }
  void set_Enabled(bool value) { control_->set_Enabled(to_Boolean(value)); }
  // The control's font; its ambient font when it holds none.
  QFont Font() const;
  // The control gets a font object of its own with these attributes, and the character set of
  // the font it had.
  void set_Font(const QFont& font);
  int BackStyle() const { return control_->BackStyle(); }
  void set_BackStyle(int value);
  int BorderStyle() const { return control_->BorderStyle(); }
  void set_BorderStyle(int value);
  QString qpassword() const;
  Q_INVOKABLE void set_qpassword(const QString& value);
  QString qusername() const;
  void set_qusername(const QString& value);
  QString qyouridentity() const;
  void set_qyouridentity(const QString& value);
  QString qhostemail() const;
  void set_qhostemail(const QString& value);
  QString qconnecttoemail() const;
  void set_qconnecttoemail(const QString& value);
  QString QPOPMAILSERVER() const;
  void set_QPOPMAILSERVER(const QString& value);
  QString QSMTPMAILSERVER() const;
  void set_QSMTPMAILSERVER(const QString& value);

  Q_INVOKABLE void Refresh() { control_->Refresh(); }
  Q_INVOKABLE void qconnect() { control_->qconnect(); }
  // Always an empty QVariant.
  Q_INVOKABLE QVariant qlisten();
  Q_INVOKABLE void qcsendmessage(const QString& newoutgoingmessage);
  Q_INVOKABLE void qwsendmessage(const QString& newoutgoingmessage);
  Q_INVOKABLE void connectorclose() { control_->connectorclose(); }
  Q_INVOKABLE void waiterclose() { control_->waiterclose(); }

  // The design size cut to the size the control allows.
  QSize sizeHint() const override;
  void setVisible(bool visible) override;

 signals:
  void Click();
  void DblClick();
  void KeyDown(qint16& KeyCode, qint16& Shift);
  void KeyPress(qint16& KeyAscii);
  void KeyUp(qint16& KeyCode, qint16& Shift);
  void MouseDown(qint16& Button, qint16& Shift, float& X, float& Y);
  void MouseMove(qint16& Button, qint16& Shift, float& X, float& Y);
  void MouseUp(qint16& Button, qint16& Shift, float& X, float& Y);
  void qconnecttostatus(const QString& connectstatus);
  void qlistenstatus(const QString& listenstatus);
  void qmessagereceived(const QString& newincomingmessage);

  void BackColorChanged();
  void ForeColorChanged();
  void EnabledChanged();
  void FontChanged();
  void BackStyleChanged();
  void BorderStyleChanged();
  void qpasswordChanged();
  void qusernameChanged();
  void qyouridentityChanged();
  void qhostemailChanged();
  void qconnecttoemailChanged();
  void QPOPMAILSERVERChanged();
  void QSMTPMAILSERVERChanged();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class WidgetSite;

  // With the components of `lent`, or else of `own`.
  ParlixWidget(std::shared_ptr<ComponentFactory> own, ComponentFactory* lent, QWidget* parent);

  // Twips across and down, at the screen's DPI, and back; a size in pixels is the largest that
  // fits in the twips, so that the control never finds it above what it set.
  double twips_per_pixel_x() const;
  double twips_per_pixel_y() const;
  // Refuses a value beyond 16 bits for `name` with a warning; true when it fits.
  static bool fits_16_bits(int value, const char* name);

  std::shared_ptr<ComponentFactory> own_components_;  // null when the host lends them
  bool design_mode_ = false;
  // The container's font for its controls: the widget's own, renewed when it changes.
  FontRef ambient_font_;
  std::unique_ptr<WidgetSite> site_;
  SurfaceParts parts_;
  std::unique_ptr<parlix> control_;
  std::vector<const Label*> labels_;  // the control's, in the order it made them
  QSize placed_size_;                 // the design size as the control's first Resize left it
};

}  // namespace plx
