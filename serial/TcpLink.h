// A serial device server on the network, raw bytes both ways (tcp://, tcp+tls://), and
// the base of the links that speak a protocol on such a connection.
#pragma once

#include "Link.h"
#include "Transport.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelk::serial {

class TcpLink : public Link {
 public:
  // `transport` carries the bytes of the connected socket `fd`, which the link owns.
  TcpLink(int fd, std::unique_ptr<Transport> transport);
  ~TcpLink() override;
  int Descriptor() const override { return m_fd; }
  Io Send(const unsigned char* bytes, std::size_t count) override;
  Io Receive(std::string& data, std::size_t limit) override;
  bool Buffered() const override { return m_transport->Buffered(); }
  short Events(short wanted) const override { return m_transport->Events(wanted); }

  // The socket carried plainly.
  static std::unique_ptr<Transport> Plain(int fd);
  // The longest a connection waits for the server's answer before it ends; how long a
  // raw one, which cannot ask, waits after its last write.
  static constexpr std::chrono::seconds kLongestEnd{10};
  static constexpr std::chrono::milliseconds kRawEnd{1000};
  // A plain raw connection: while it waits to end, a new link to the same server takes
  // it back instead of connecting again. `endsNoSoonerThan`: it was taken back itself,
  // and what was written on it last still needs until then.
  void MayBeTakenBack(std::optional<std::chrono::steady_clock::time_point> endsNoSoonerThan);

 protected:
  // What came from the server, as it came: the panel's data goes to `data`.
  virtual void Take(const unsigned char* bytes, std::size_t count, std::string& data);
  // A write of the link's own (Telnet answers): all of it or nothing.
  bool SendOwn(const std::vector<unsigned char>& bytes);
  // Set by a link that asked the server something as it ends: the connection is then
  // closed once these bytes have come back m_endAnswers times (all that was written
  // before has been read by the server), or at the latest after kLongestEnd.
  std::vector<unsigned char> m_endAnswer;
  int m_endAnswers = 0;
  int m_fd;
  std::unique_ptr<Transport> m_transport;

 private:
  std::vector<unsigned char> m_buffer;
  std::optional<std::chrono::steady_clock::time_point> m_sentAt;  // the panel's last bytes
  bool m_mayTakeBack = false;
  std::string m_firstWords;  // the beginning of what the server said, for its refusal
};

}  // namespace zelk::serial
