// A widget on a form of its own, made with the fakes on a manual clock.
#pragma once

#include <QWidget>

#include "qt/parlix_widget.h"
#include "testing/fake_components.h"

namespace plx::test {

struct OnAForm {
  testing::ManualClock clock;
  testing::CallLog log{&clock};
  testing::FakeComponents parts{clock, log};
  QWidget form;
  ParlixWidget* widget = new ParlixWidget(parts, &form);
};

}  // namespace plx::test
