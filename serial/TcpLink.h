// A serial device server on the network, raw bytes both ways (tcp://), and the base
// of the links that speak a protocol on such a connection.
#pragma once

#include "Link.h"

#include <chrono>
#include <vector>

namespace zelk::serial {

class TcpLink : public Link {
 public:
  explicit TcpLink(int fd);
  ~TcpLink() override;
  int Descriptor() const override { return m_fd; }
  Io Send(const unsigned char* bytes, std::size_t count) override;
  Io Receive(std::string& data, std::size_t limit) override;

 protected:
  using Clock = std::chrono::steady_clock;
  // What came from the server, as it came: the panel's data goes to `data`.
  virtual void Take(const unsigned char* bytes, std::size_t count, std::string& data);
  int m_fd;

 private:
  Clock::time_point m_connectedAt = Clock::now();
  std::vector<unsigned char> m_buffer;
};

}  // namespace zelk::serial
