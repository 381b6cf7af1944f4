// The control in Qt Designer's widget box: its toolbox picture, its tool tip, what a new
// placement holds, and the widget itself, shown in design mode in Designer's form editor.
// QUiLoader loads the same plugin at run time; what it makes is in run mode.
#pragma once

#include <QObject>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

namespace plx {

class ParlixPlugin : public QObject, public QDesignerCustomWidgetInterface {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QDesignerCustomWidgetInterface_iid)
  Q_INTERFACES(QDesignerCustomWidgetInterface)

 public:
  using QObject::QObject;

  QString name() const override;
  QString group() const override;
  QString toolTip() const override;
  QString whatsThis() const override;
  QString includeFile() const override;
  QIcon icon() const override;
  bool isContainer() const override { return false; }
  // Design mode inside a form of Designer's form editor; run mode anywhere else (QUiLoader,
  // Designer's preview).
  QWidget* createWidget(QWidget* parent) override;
  bool isInitialized() const override { return core_ != nullptr; }
  // Only Designer calls it.
  void initialize(QDesignerFormEditorInterface* core) override;
  // A new placement: the initial values of every stored property but the font, which is the
  // form's own until the designer sets one; its size is the widget's size hint.
  QString domXml() const override;

 private:
  QDesignerFormEditorInterface* core_ = nullptr;
};

}  // namespace plx
