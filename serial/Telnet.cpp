/*
 * Builds the outgoing side of a Telnet COM-PORT session and separates the incoming stream into
 * line data and protocol. Opening sends offers and line settings and records those offers as
 * already said, so the server's agreeing replies, when Feed passes them to Negotiate, cause no
 * further answer. Feed is a byte-by-byte state machine whose state lives in the Decoder, so a
 * sequence split between two calls resumes where it stopped. Finished subnegotiations go to
 * EndSub, which updates the acknowledgement bits, reported rate and answer count.
 */
#include "Telnet.h"

namespace zelk::telnet {

namespace {

// COM-PORT is accepted only in this direction: a server that offers it with WILL is answered DONT.
bool WantedLocally(unsigned char option) { return option == kBinary || option == kSuppressGoAhead || option == kComPort; }
bool WantedRemotely(unsigned char option) { return option == kBinary || option == kSuppressGoAhead; }

void Put(std::vector<unsigned char>& out, unsigned char verb, unsigned char option) {
  out.insert(out.end(), {kIac, verb, option});
}

// A COM-PORT subnegotiation; its value bytes escaped like data.
void PutComPort(std::vector<unsigned char>& out, ComPortCommand c, const std::vector<unsigned char>& value) {
  out.insert(out.end(), {kIac, kSb, kComPort, c});
  const std::vector<unsigned char> escaped = Escaped(value.data(), value.size());
  out.insert(out.end(), escaped.begin(), escaped.end());
  out.insert(out.end(), {kIac, kSe});
}

}  // namespace

std::vector<unsigned char> Escaped(const unsigned char* bytes, std::size_t count) {
  std::vector<unsigned char> out;
  out.reserve(count + 2);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(bytes[i]);
    if (bytes[i] == kIac) out.push_back(kIac);
  }
  return out;
}

std::vector<unsigned char> Decoder::Opening(unsigned baud, char parity, unsigned dataBits, unsigned stopBitsCode) {
  std::vector<unsigned char> out;
  for (unsigned char option : {kComPort, kBinary, kSuppressGoAhead}) {
    Put(out, kWill, option);
    m_local[option] = Said::Yes;
  }
  for (unsigned char option : {kBinary, kSuppressGoAhead}) {
    Put(out, kDo, option);
    m_remote[option] = Said::Yes;
  }
  // The rate goes out high byte first: 9600 becomes 0, 0, 0x25, 0x80. PutComPort doubles a value
  // byte of 0xFF, which would otherwise read as the start of a command.
  PutComPort(out, kSetBaudRate, {static_cast<unsigned char>(baud >> 24), static_cast<unsigned char>(baud >> 16),
                                 static_cast<unsigned char>(baud >> 8), static_cast<unsigned char>(baud)});
  PutComPort(out, kSetDataSize, {static_cast<unsigned char>(dataBits)});
  // An unlisted parity letter, 'N' included, gives 1, no parity.
  const unsigned char parityCode = parity == 'O' ? 2 : parity == 'E' ? 3 : parity == 'M' ? 4 : parity == 'S' ? 5 : 1;
  PutComPort(out, kSetParity, {parityCode});
  // The two numberings differ: the panel's 1 (one and a half) is sent as 3, its 2 stays 2, and
  // anything else becomes 1.
  PutComPort(out, kSetStopSize, {static_cast<unsigned char>(stopBitsCode == 1 ? 3 : stopBitsCode == 2 ? 2 : 1)});
  PutComPort(out, kSetControl, {11});  // RTS on; a line without modem signals may not answer
  return out;
}

std::vector<unsigned char> Decoder::RateQuery() {
  std::vector<unsigned char> out;
  PutComPort(out, kSetBaudRate, {0, 0, 0, 0});
  return out;
}

void Decoder::Feed(const unsigned char* bytes, std::size_t count, std::string& data, std::vector<unsigned char>& answer) {
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char b = bytes[i];
    switch (m_state) {
      case State::Data:
        if (b == kIac)
          m_state = State::Iac;
        else
          data.push_back(static_cast<char>(b));
        break;
      case State::Iac:
        if (b == kIac) {
          data.push_back(static_cast<char>(b));
          m_state = State::Data;
        } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
          m_verb = b;
          m_state = State::Option;
        } else if (b == kSb) {
          m_sub.clear();
          m_state = State::Sub;
        } else {
          m_state = State::Data;  // NOP, GA, AYT and the like: nothing for the panel
        }
        break;
      case State::Option:
        Negotiate(m_verb, b, answer);
        m_state = State::Data;
        break;
      case State::Sub:
        // Past 64 bytes the content is dropped, but parsing goes on to IAC SE, so an overlong
        // subnegotiation neither grows the buffer nor leaks into the data.
        if (b == kIac)
          m_state = State::SubIac;
        else if (m_sub.size() < 64)
          m_sub.push_back(b);
        break;
      case State::SubIac:
        if (b == kSe) {
          EndSub();
          m_state = State::Data;
        } else {
          if (m_sub.size() < 64) m_sub.push_back(b);  // IAC IAC inside: one 0xFF
          m_state = State::Sub;
        }
        break;
    }
  }
}

// A request to enable is granted or refused once; a request to disable is agreed to
// only when the option is on (an option starts off, and off needs no answer).
void Decoder::Negotiate(unsigned char verb, unsigned char option, std::vector<unsigned char>& answer) {
  const bool local = verb == kDo || verb == kDont;
  Said& said = local ? m_local[option] : m_remote[option];
  const unsigned char yes = local ? kWill : kDo, no = local ? kWont : kDont;
  if (verb == kDo || verb == kWill) {
    const bool wanted = local ? WantedLocally(option) : WantedRemotely(option);
    const Said want = wanted ? Said::Yes : Said::No;
    // A first DO for unwanted option 1 finds Nothing and is answered WONT; a repeat finds No and
    // stays silent.
    if (said != want) Put(answer, wanted ? yes : no, option);
    said = want;
  } else {
    if (said == Said::Yes) Put(answer, no, option);
    said = Said::No;
  }
}

void Decoder::EndSub() {
  // Answer code 101 is command 1 and sets bit 1 of m_acked; codes under 100 are ignored.
  if (m_sub.size() < 2 || m_sub[0] != kComPort || m_sub[1] < 100) return;
  const unsigned command = m_sub[1] - 100u;
  // Shifting a 32-bit value by 32 or more is undefined, hence the bound.
  if (command < 32) m_acked |= 1u << command;
  if (command == kSetBaudRate) ++m_rateAnswers;
  // Needs option, code and four rate bytes: 0, 1, 0xC2, 0 gives 115200. A shorter answer still
  // counts but leaves m_baud unchanged.
  if (command == kSetBaudRate && m_sub.size() >= 6)
    m_baud = (std::uint32_t{m_sub[2]} << 24) | (std::uint32_t{m_sub[3]} << 16) | (std::uint32_t{m_sub[4]} << 8) | m_sub[5];
}

}  // namespace zelk::telnet
