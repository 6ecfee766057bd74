/*
 * Takes a library already in the process, or loads it by full path from folders relative to the
 * running executable, then looks up one symbol.
 */
#include "OwnLibrary.h"

#include <climits>
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>

namespace zelk {

namespace {

std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  // readlink writes no terminating null, so the length must come from n.
  const std::string exe(path, static_cast<std::size_t>(n));
  return exe.substr(0, exe.rfind('/') + 1);
}

}  // namespace

void* OwnLibraryEntry(const char* file, const char* symbol, std::string* why) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lk(mutex);
  // RTLD_NOLOAD loads nothing: it gives a handle only if the library is already loaded.
  void* library = ::dlopen(file, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  std::string tried;
  const std::string here = ProgramFolder();
  for (const std::string& path : {here + file, here + ZELK_PLUGIN_DIR_FROM_BIN "/" + file, here + ZELK_PLUGIN_DIR_FROM_LIBEXEC "/" + file}) {
    // With an empty folder the first path would be a bare name, which dlopen looks for along its
    // search path.
    if (library || here.empty()) break;
    if (::access(path.c_str(), F_OK) != 0) {
      tried += path + ": not found; ";
      continue;
    }
    library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) tried += std::string(::dlerror()) + "; ";
  }
  void* entry = library ? ::dlsym(library, symbol) : nullptr;
  if (!entry && why) *why = library ? std::string(file) + ": no " + symbol : tried;
  return entry;
}

}  // namespace zelk
