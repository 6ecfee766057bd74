// Line settings of a tty through termios2, so that any rate (43000, 921600 typed by
// the operator) can be asked for and read back.
#pragma once

#include "PortSettings.h"

namespace zelk::serial {

// The steps of the link whose failure the operator is told of by name.
enum class PortStep { None, GetCommState, SetCommState, ReadFile, WriteFile };

struct LineResult {
  PortStep failedStep = PortStep::None;
  int error = 0;  // errno of the failing step
};

// One and a half stop bits are two on this system.
LineResult ApplyLineSettings(int fd, const PortSettings& settings);

// Raises RTS. Devices without modem lines (pseudo-terminals) refuse the request; that
// is not an error. Returns 0 or the errno of a real failure.
int RaiseRts(int fd);

// Discards both directions of the device's buffers.
void FlushBoth(int fd);

}  // namespace zelk::serial
