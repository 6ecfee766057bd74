// What this kernel offers of the walls a helper puts up: asked by the helper to build
// them, and by the panel to check what a helper says it could not.
#pragma once

#include <string>

namespace video {

// Whether the kernel lacks the wall a helper names by its word ("landlock",
// "landlock-net", "landlock-scope", "seccomp", "namespaces": the last asked of the kernel
// in a child, since a policy may refuse what the kernel has). Any other word is of a wall every kernel
// the panel runs on has: false.
bool KernelLacks(const std::string& word);

}  // namespace video
