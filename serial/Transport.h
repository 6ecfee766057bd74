// What carries a network link's bytes: the socket itself, or TLS on it. Calls are as
// send(2) and recv(2): a count, 0 from Read when the peer has closed, -1 with errno
// (EAGAIN: not now). Plain C++.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace zelk::serial {

class Transport {
 public:
  virtual ~Transport() = default;
  virtual ssize_t Write(const unsigned char* bytes, std::size_t count) = 0;
  virtual ssize_t Read(unsigned char* bytes, std::size_t count) = 0;
  // Bytes already taken off the socket and not yet read: no poll would show them.
  virtual bool Buffered() const { return false; }
  // What to wait for on the socket to go on with what is `wanted` (TLS may need to read
  // before it can write, and the reverse).
  virtual short Events(short wanted) const { return wanted; }
};

}  // namespace zelk::serial
