// What the port thread talks to: the line to the gimbal, whatever carries it (a tty
// device, a serial device server on raw TCP or with RFC 2217, either in TLS or not). Each kind is a file of
// its own behind this interface, chosen by the address (Links.h). Plain C++; every
// call comes from the port thread, but opening (from a helper thread).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zelk::serial {

// How a line that ends was lost, which is what the operator is told.
enum class LinkEnd {
  HungUp,   // the device or the connection went away
  Refused,  // the server has another client
  Silent,   // the server no longer answers
};

struct Io {
  enum class Result { Done, Again, Ended, Failed };
  Result result = Result::Done;
  std::size_t count = 0;  // Done: bytes written (Send), or read from the line (Receive)
  int error = 0;          // Ended, Failed: the errno
  LinkEnd end = LinkEnd::HungUp;
  static Io Done(std::size_t n) { return {Result::Done, n, 0, LinkEnd::HungUp}; }
  static Io Again() { return {Result::Again, 0, 0, LinkEnd::HungUp}; }
  static Io Ended(int error, LinkEnd how = LinkEnd::HungUp) { return {Result::Ended, 0, error, how}; }
  static Io Failed(int error) { return {Result::Failed, 0, error, LinkEnd::HungUp}; }
};

class Link {
 public:
  virtual ~Link() = default;
  // What the port thread waits on.
  virtual int Descriptor() const = 0;
  // The bytes that go on the line for a block of the panel's.
  virtual std::vector<unsigned char> Encode(std::vector<unsigned char> block) const { return block; }
  // One write of encoded bytes: Done with what was taken, Again when the line takes
  // nothing now. A peer that has gone is an error here, never a signal.
  virtual Io Send(const unsigned char* bytes, std::size_t count) = 0;
  // One read of at most `limit` bytes from the line: the panel's data is appended to
  // `data` (it may be none: a link's own traffic is answered here). Done counts the
  // bytes read from the line.
  virtual Io Receive(std::string& data, std::size_t limit) = 0;
  // A link that watches its peer on its own: when its next turn is due (ms from now,
  // -1 none), and the turn, which may end the line. `moving`: the gimbal is moving,
  // and a lost peer would leave it so.
  virtual int DueInMs(bool moving) const {
    (void)moving;
    return -1;
  }
  virtual Io Tick(bool moving) {
    (void)moving;
    return Io::Done(0);
  }
  // Bytes the link has taken off its descriptor and not yet handed over: read again
  // without waiting.
  virtual bool Buffered() const { return false; }
  // The poll events that serve what the port thread `wanted` (POLLIN, POLLOUT).
  virtual short Events(short wanted) const { return wanted; }
};

}  // namespace zelk::serial
