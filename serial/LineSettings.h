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

// Discards what the device received before it was opened. Never its output: a new
// descriptor has written nothing, so what waits there is the stop the line wrote just
// before a reopen (a pseudo-terminal's close does not drain, and its flush empties the
// far end's queue).
void FlushInput(int fd);

}  // namespace zelk::serial
