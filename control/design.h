// The control's design: its size, the labels of its design surface and the placement and
// settings of its working sub-objects.
#pragma once

#include <array>

#include "platform/design.h"

namespace plx {

struct ControlDesign {
  float width;                        // twips
  float height;                       // twips
  std::array<LabelDesign, 4> labels;  // Label1 to Label4, in tab order
  MailComponentDesign qpop;
  MailComponentDesign qemail;
  WinsockDesign Winsock12;
  WinsockDesign Winsock11;
  TimerDesign getmailtimer;
  TimerDesign checkfindiptimer;
};

const ControlDesign& parlix_design();

}  // namespace plx
