// The [aim] section of zelk.conf: the mount's table as a calibration found it (or as
// typed), and the cameras' fields of view.
#pragma once

#include "AimModel.h"
#include "Settings.h"

#include <string>
#include <vector>

const std::vector<settings::Key>& AimKeys();
// The table the file gives; the defaults where it gives none.
aim::Calibration AimTableFrom(const settings::Values& values);
// Writes the table into the file at `path` (the rest of the file kept); the error, or
// empty.
std::string SaveAimTable(const std::string& path, const aim::Calibration& table);
