// A serial device server on the network, raw bytes both ways (tcp://, tcp+tls://), and
// the base of the links that speak a protocol on such a connection.
#pragma once

#include "Link.h"
#include "Links.h"
#include "Transport.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelk::serial {

class TcpLink : public Link {
 public:
  // The connection's transport carries the bytes of its socket, which the link owns.
  explicit TcpLink(Connection c);
  ~TcpLink() override;
  int Descriptor() const override { return m_fd; }
  Io Send(const unsigned char* bytes, std::size_t count) override;
  Io Receive(std::string& data, std::size_t limit) override;
  bool Buffered() const override { return m_transport->Buffered(); }
  short Events(short wanted) const override { return m_transport->Events(wanted); }

  // The socket carried plainly.
  static std::unique_ptr<Transport> Plain(int fd);

 protected:
  // What came from the server, as it came: the panel's data goes to `data`.
  virtual void Take(const unsigned char* bytes, std::size_t count, std::string& data);
  // A write of the link's own (Telnet answers): all of it or nothing.
  bool SendOwn(const std::vector<unsigned char>& bytes);
  // Set by a link that asked the server something as it ends: the connection then ends
  // a while after these bytes have come back m_endAnswers times (all that was written
  // before has been read by the server; Ending.h).
  std::vector<unsigned char> m_endAnswer;
  int m_endAnswers = 0;
  int m_fd;
  std::unique_ptr<Transport> m_transport;

 private:
  std::vector<unsigned char> m_buffer;
  std::string m_address;
  std::chrono::steady_clock::time_point m_noSoonerThan;  // the panel's last bytes, and a while
  std::string m_firstWords;  // the beginning of what the server said, for its refusal
};

}  // namespace zelk::serial
