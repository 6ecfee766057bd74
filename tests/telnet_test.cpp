/*
 * Checks link address parsing and the telnet layer with its RFC 2217 serial port commands, byte
 * for byte. Addresses run through one parameterised test; the telnet tests feed hand-written
 * server input to a Decoder and look at the data and the answers separately. Negotiation state,
 * half-read commands and acknowledgements live in the Decoder, so each test makes its own and the
 * order of its feeds matters.
 */
#include "Links.h"
#include "Telnet.h"

#include <gtest/gtest.h>
#include <algorithm>

namespace {

using namespace zelk::telnet;
using zelk::serial::ParseLinkAddress;
using Bytes = std::vector<unsigned char>;

// One address and what parsing should give. When valid is false only the refusal is checked, and
// scheme, host and port are fillers.
struct AddressCase {
  const char* name;
  const char* text;
  bool valid;
  const char* scheme;
  const char* host;
  const char* port;
};

class NetAddresses : public testing::TestWithParam<AddressCase> {};

TEST_P(NetAddresses, AreReadOrRefused) {
  const AddressCase& c = GetParam();
  const auto a = ParseLinkAddress(c.text);
  // An assertion rather than an expectation, so a wrong verdict stops the case before the optional
  // is read.
  ASSERT_EQ(a.has_value(), c.valid);
  if (!a) return;
  EXPECT_EQ(a->scheme, c.scheme);
  EXPECT_EQ(a->where.host, c.host);
  EXPECT_EQ(a->where.port, c.port);
}

constexpr auto kRfc = "rfc2217://";
constexpr auto kRaw = "tcp://";
// The rows pin the edges: port 0 and 65536 fall just outside the 16-bit range of usable ports,
// brackets are stripped from an IPv6 host while its zone stays, and without brackets the port's
// colon cannot be told from the address's own. Row names become test names, so they must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Links, NetAddresses,
    testing::Values(AddressCase{"rfc2217_name", "rfc2217://mast-3:2001", true, kRfc, "mast-3", "2001"},
                    AddressCase{"raw_ipv4", "tcp://192.168.1.20:4001", true, kRaw, "192.168.1.20", "4001"},
                    AddressCase{"ipv6_in_brackets", "tcp://[fe80::1%eth0]:23", true, kRaw, "fe80::1%eth0", "23"},
                    AddressCase{"trailing_slash", "rfc2217://mast-3:2001/", true, kRfc, "mast-3", "2001"},
                    AddressCase{"a_device", "/dev/ttyUSB0", false, kRaw, "", ""},
                    AddressCase{"other_scheme", "udp://mast-3:2001", false, kRaw, "", ""},
                    AddressCase{"no_port", "tcp://mast-3", false, kRaw, "", ""},
                    AddressCase{"port_zero", "tcp://mast-3:0", false, kRaw, "", ""},
                    AddressCase{"port_too_large", "tcp://mast-3:65536", false, kRaw, "", ""},
                    AddressCase{"port_not_a_number", "tcp://mast-3:20a1", false, kRaw, "", ""},
                    AddressCase{"no_host", "tcp://:2001", false, kRaw, "", ""},
                    AddressCase{"ipv6_without_brackets", "tcp://fe80::1:23", false, kRaw, "", ""},
                    AddressCase{"path_in_host", "tcp://a/b:23", false, kRaw, "", ""}),
    [](const testing::TestParamInfo<AddressCase>& i) { return std::string(i.param.name); });

// Returns the answer to this input alone, while data keeps growing across calls, so a test can cut
// a sequence anywhere and check the joined text.
Bytes Feed(Decoder& d, const Bytes& in, std::string& data) {
  Bytes answer;
  d.Feed(in.data(), in.size(), data, answer);
  return answer;
}

TEST(Telnet, DataIsEscapedAndUnescaped) {
  const Bytes out = {'#', 0xFF, 'q', 0xFF};
  // 0xFF starts a telnet command, so each one in the data is doubled: four bytes become six.
  EXPECT_EQ(Escaped(out.data(), out.size()), (Bytes{'#', 0xFF, 0xFF, 'q', 0xFF, 0xFF}));
  Decoder d;
  std::string data;
  // An escaped 0xFF cut between two reads still comes out once.
  EXPECT_TRUE(Feed(d, {'#', 0xFF}, data).empty());
  EXPECT_TRUE(Feed(d, {0xFF, 'q'}, data).empty());
  EXPECT_EQ(data, std::string("#\xFFq"));
}

TEST(Telnet, TheOpeningSetsTheLine) {
  Decoder d;
  const Bytes opening = d.Opening(9600, 'N', 8, 0);
  // Options are negotiated first, then the line is set. The rate is four bytes, highest first:
  // 9600 is 0x2580, hence 0, 0, 0x25, 0x80. Parity 'N' is sent as 1, and the stop bits argument 0
  // as 1.
  const Bytes expected = {kIac, kWill, kComPort, kIac, kWill, kBinary, kIac, kWill, kSuppressGoAhead,
                          kIac, kDo, kBinary, kIac, kDo, kSuppressGoAhead,
                          kIac, kSb, kComPort, kSetBaudRate, 0, 0, 0x25, 0x80, kIac, kSe,
                          kIac, kSb, kComPort, kSetDataSize, 8, kIac, kSe,
                          kIac, kSb, kComPort, kSetParity, 1, kIac, kSe,
                          kIac, kSb, kComPort, kSetStopSize, 1, kIac, kSe,
                          kIac, kSb, kComPort, kSetControl, 11, kIac, kSe};
  EXPECT_EQ(opening, expected);
  // A rate whose bytes hold 0xFF is escaped inside the subnegotiation.
  const Bytes odd = Decoder().Opening(0xFF, 'E', 7, 2);
  // The rate 255 ends in 0xFF, which is doubled. Sent once, it would pair with the 0xFF of the
  // closing kIac, and the end of the subnegotiation would be lost.
  const Bytes rate = {kIac, kSb, kComPort, kSetBaudRate, 0, 0, 0, 0xFF, 0xFF, kIac, kSe};
  EXPECT_NE(std::search(odd.begin(), odd.end(), rate.begin(), rate.end()), odd.end());
}

// What ser2net sends on a new connection, and the answers: only what changes a state,
// so that a server answering every answer cannot make a loop.
TEST(Telnet, NegotiationIsAnsweredOnceAndKeptOutOfTheData) {
  Decoder d;
  // Called for its effect on the decoder, which then knows what it has offered and asked for; the
  // server's agreement to those options needs no answer.
  d.Opening(115200, 'N', 8, 0);
  std::string data;
  const Bytes server = {kIac, kWill, kSuppressGoAhead, kIac, kDo, kSuppressGoAhead, kIac, kWill, 1 /* echo */,
                        kIac, kDont, 1, kIac, kDo, kBinary, kIac, kWill, kBinary, kIac, kDo, kComPort, 'o', 'k'};
  // The server's kDont for option 1 gets no answer either, since that option was never on at this
  // side.
  EXPECT_EQ(Feed(d, server, data), (Bytes{kIac, kDont, 1}));  // echo refused; the rest was asked for
  EXPECT_EQ(data, "ok");
  // Asked again: no answer. An option it may not have: refused once.
  EXPECT_TRUE(Feed(d, {kIac, kWill, 1, kIac, kDont, 1}, data).empty());
  EXPECT_EQ(Feed(d, {kIac, kDo, 24 /* terminal type */, kIac, kDo, 24}, data), (Bytes{kIac, kWont, 24}));
  // Switching off what was on is agreed to.
  EXPECT_EQ(Feed(d, {kIac, kDont, kBinary}, data), (Bytes{kIac, kWont, kBinary}));
  EXPECT_EQ(data, "ok");
}

TEST(Telnet, AcknowledgementsAreNotedAsTheyCome) {
  Decoder d;
  std::string data;
  EXPECT_FALSE(d.Acknowledged(kSetBaudRate));
  // A server acknowledges with the command's number plus 100, so 101 answers kSetBaudRate and 103
  // kSetParity. The cut falls inside the rate: 0, 0, 0x25 wait in the decoder until 0x80 completes
  // 9600.
  Feed(d, {kIac, kSb, kComPort, 101, 0, 0, 0x25}, data);
  Feed(d, {0x80, kIac, kSe, kIac, kSb, kComPort, 103, 1, kIac, kSe, 'x'}, data);
  EXPECT_TRUE(d.Acknowledged(kSetBaudRate));
  EXPECT_TRUE(d.Acknowledged(kSetParity));
  EXPECT_FALSE(d.Acknowledged(kSetControl));  // a line without modem signals never says
  EXPECT_EQ(d.ReportedBaud(), 9600u);
  // The 'x' right after the closing kSe shows that the decoder returns to plain data, and that no
  // acknowledgement bytes leak into it.
  EXPECT_EQ(data, "x");
}

}  // namespace
