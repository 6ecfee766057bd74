// Every call the video helper makes once its walls are up, with why: anything else fails.
#pragma once

#include "Walls.h"

#include <vector>

namespace video {

const std::vector<zelk::walls::Allowed>& HelperCalls();

}  // namespace video
