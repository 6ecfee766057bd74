// Where the panel and its tools keep their files. Plain C++: the simulator uses it.
#pragma once

#include <string>

namespace settings {

// $XDG_CONFIG_HOME/zelk when that is an absolute path, else ~/.config/zelk.
std::string ConfigFolder();
// <config folder>/ports: its COM<n> links name ports.
std::string PortsFolder();
// <config folder>/zelk.conf
std::string FilePath();

}  // namespace settings
