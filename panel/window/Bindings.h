// Which control sends which frame, and on what. The hold buttons and the click
// handlers of the main window are made from this one table.
#pragma once

#include "Catalogue.h"
#include "Frame.h"
#include "Motion.h"
#include "Reply.h"

#include <optional>
#include <string>
#include <vector>

enum class Trigger {
  Click,    // the button's click
  Press,    // left button down on the button while the port is open
  Release,  // left button up on the button while the port is open
  Drift,    // press and release run the drift sequencing (its frames are its own)
};

struct Binding {
  int control;
  Trigger trigger;
  zelk::FrameId frame;
};

const std::vector<Binding>& Bindings();

// The frame that a click, press or release of the control sends, if the table has one.
const Binding* FindBinding(int control, Trigger trigger);

// What a press of a hold button sends: a direction's speed frame at `speed`, or the
// binding's own frame.
zelk::OutFrame PressFrame(const Binding& press, int speed);

// Which text a write button (1045, 1047, 1049) sets, and what a reply's kind is called.
zelk::TextTarget WriteTarget(int control);
const char* ReplyKindText(zelk::ReplyKind kind);

// Buttons served by press and release, in the order a press or release is matched.
const std::vector<int>& HoldButtons();
