// A library of the program's own (TLS, the picture's measuring), loaded on first use
// from the program's own folders: beside the program in the build, in lib/zelk/plugins/
// of the package. Never through a search path that someone else can set. Plain C++.
#pragma once

#include <string>

namespace zelk {

// The entry `symbol` of `file` (a bare file name), the library loaded once and kept for
// the life of the program; null with the reason. A program that links the library
// (tests, benches) has it already.
void* OwnLibraryEntry(const char* file, const char* symbol, std::string* why);

}  // namespace zelk
