// The kinds of link and how each is opened: a table of address schemes, and the tty
// device for anything else. Adding a kind is a file for its Link and a row here.
// Plain C++.
#pragma once

#include "Device.h"
#include "Link.h"
#include "LineSettings.h"
#include "NetAddress.h"
#include "PortSettings.h"
#include "Tls.h"
#include "Transport.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::serial {

struct OpenRequest {
  std::string address;  // as the ports folder names it ("tcp://host:port"; set by OpenLink)
  PortSettings settings;
  TlsFiles tls;
  int connectLimitMs = 3000;                     // a server's answer, name lookup included
  // Every server port the ports folder names: a network line's process may connect to
  // these only (a switch between them stays in one process, with its links' ends).
  std::vector<int> serverPorts;
  const std::atomic<bool>* cancel = nullptr;     // set: give up at once
};

struct Opened {
  enum class Failure {
    None,
    NotFound,   // no such device, or a server that cannot be reached
    Denied,     // another program (or client) has it
    NotALine,   // a file that is no serial line
    Cancelled,  // given up on request
    Tls,        // the connection was made, TLS refused it (see `tls`)
  };
  std::unique_ptr<Link> link;
  Failure failure = Failure::None;
  int error = 0;
  // The line opened, but a setting step failed: the operator is told.
  PortStep warning = PortStep::None;
  int warningError = 0;
  TlsRefusal tls = TlsRefusal::None;
  std::string detail;  // the refusal as OpenSSL puts it
  // Said once for the record of the connection: the TLS version, the server's subject.
  std::string note;
};

// A network link's address as the ports folder holds it ("tcp://host:port").
struct LinkAddress {
  std::string scheme;  // "tcp://", "rfc2217://", "tcp+tls://", "rfc2217+tls://"
  NetAddress where;
};
std::optional<LinkAddress> ParseLinkAddress(std::string_view text);

// Opens the line that `device` names: a network address by its scheme, else a tty.
Opened OpenLink(const std::string& device, const OpenRequest& request);

// A connection to a server that could not be made: refused, unreachable, silent or
// unknown is as a device that is not there; given up on request is cancelled.
Opened NotConnected(int error);

// The kinds, each in its own file.
Opened OpenTtyLink(const std::string& device, const OpenRequest& request);
Opened OpenTcpLink(const NetAddress& where, const OpenRequest& request);
Opened OpenRfc2217Link(const NetAddress& where, const OpenRequest& request);
Opened OpenTcpTlsLink(const NetAddress& where, const OpenRequest& request);
Opened OpenRfc2217TlsLink(const NetAddress& where, const OpenRequest& request);

// A connected socket (owned by the link made of it) and what carries it, for a link at
// `address`; `noSoonerThan`: taken back, what was written on it last still needs until then.
struct Connection {
  int fd = -1;
  std::unique_ptr<Transport> transport;
  std::string address;
  std::chrono::steady_clock::time_point noSoonerThan{};
};

// Our own connection to the request's address while it is still ending, taken back
// (waited for while its server's answers are still to come); fd -1 when there is none.
Connection TakeBack(const OpenRequest& request);

// The protocols over a connection.
std::unique_ptr<Link> RawOver(Connection c);
std::unique_ptr<Link> Rfc2217Over(Connection c, const PortSettings& settings);

}  // namespace zelk::serial
