// What the line's process may do once it runs: the calls it makes (a table, with why),
// and what it may open and connect to for the one link it is started for.
#pragma once

#include "Landlock.h"
#include "Links.h"

#include <string>

namespace zelk::serial {

// Irreversible: the escapes end the process, anything not in the line's table fails.
bool AllowLineCalls();

// What the link `device` needs and nothing more: the device itself (or the servers'
// ports), the TLS files, the system's libraries and settings. Entered before the process
// has a thread. A later link elsewhere cannot be opened: the panel starts a line process
// for each tty, and for the servers of the ports folder.
walls::LandlockPlan LinePlan(const std::string& device, const OpenRequest& request);

}  // namespace zelk::serial
