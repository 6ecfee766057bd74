// The Telnet side of a serial device server (RFC 854 with the COM-PORT option of RFC
// 2217): data bytes escaped on the way out, negotiation taken out of what comes in
// and answered, the line's settings sent, their acknowledgements noted. Plain C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelk::telnet {

constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
constexpr unsigned char kBinary = 0, kSuppressGoAhead = 3, kComPort = 44;

// The COM-PORT commands the panel sends; a server's answer carries the code + 100.
enum ComPortCommand : unsigned char { kSetBaudRate = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4, kSetControl = 5 };

// Every 0xFF doubled.
std::vector<unsigned char> Escaped(const unsigned char* bytes, std::size_t count);

class Decoder {
 public:
  // What the panel says first: it will use the COM-PORT option, and binary both ways
  // without go-ahead; then the line (rate, data bits, parity, stop bits, RTS on).
  // parity: 'N', 'O', 'E', 'M', 'S'; stopBitsCode as the panel's: 0 one, 1 one and a
  // half, 2 two.
  std::vector<unsigned char> Opening(unsigned baud, char parity, unsigned dataBits, unsigned stopBitsCode);
  // A COM-PORT request the server must answer (the rate, asked for with 0): it shows
  // that the server is still there.
  static std::vector<unsigned char> RateQuery();
  // Takes bytes from the server: data goes to `data`, answers to its negotiation to
  // `answer` (to be sent back as they are).
  void Feed(const unsigned char* bytes, std::size_t count, std::string& data, std::vector<unsigned char>& answer);
  // Whether the server has acknowledged a COM-PORT command (kSetBaudRate…).
  bool Acknowledged(ComPortCommand c) const { return (m_acked >> c) & 1u; }
  // The rate the server reported, 0 before it has.
  std::uint32_t ReportedBaud() const { return m_baud; }
  // How many answers to a rate (set or asked) have come: each request gets one.
  unsigned RateAnswers() const { return m_rateAnswers; }

 private:
  enum class State { Data, Iac, Option, Sub, SubIac };
  void Negotiate(unsigned char verb, unsigned char option, std::vector<unsigned char>& answer);
  void EndSub();

  State m_state = State::Data;
  unsigned char m_verb = 0;
  std::vector<unsigned char> m_sub;
  // What the panel has last said about each option, so that an answer is never
  // repeated (which would loop with a server that answers every answer).
  enum class Said : unsigned char { Nothing, Yes, No };
  Said m_local[256] = {};   // WILL / WONT
  Said m_remote[256] = {};  // DO / DONT
  std::uint32_t m_acked = 0;
  std::uint32_t m_baud = 0;
  unsigned m_rateAnswers = 0;
};

}  // namespace zelk::telnet
