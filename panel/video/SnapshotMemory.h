// What the helper handed over in the snapshot memory (its descriptor 5), read on a pool
// thread from a descriptor of its own: the bytes it said, at most, then the pages given
// back and the descriptor closed.
#pragma once

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

namespace video {

// Into `into` (room for `bytes`); how many came.
inline std::uint64_t TakeSnapshotMemory(int fd, char* into, std::uint64_t bytes) {
  std::uint64_t got = 0;
  while (got < bytes) {
    const ssize_t n = ::pread(fd, into + got, bytes - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
  ::close(fd);
  return got;
}

}  // namespace video
