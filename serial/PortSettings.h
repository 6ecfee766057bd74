// The line as the panel asks for it, handed from InitPort to the link as one value.
// Plain C++.
#pragma once

namespace zelk::serial {

enum class Parity { None, Odd, Even, Mark, Space };
enum class StopBits { One, OneAndHalf, Two };

// Accepted for the caller's sake: reads and writes here never time out.
struct Timeouts {
  unsigned readInterval = 1000;
  unsigned readTotalMultiplier = 1000;
  unsigned readTotalConstant = 1000;
  unsigned writeTotalMultiplier = 1000;
  unsigned writeTotalConstant = 1000;
};

struct PortSettings {
  unsigned baud = 19200;
  unsigned dataBits = 8;
  Parity parity = Parity::None;
  StopBits stopBits = StopBits::One;
  unsigned events = 9;
  unsigned writeBufferSize = 512;
  Timeouts timeouts;

  // The kit's codes: 'N', 'O', 'E', 'M', 'S' (case ignored, anything else none), and
  // 0 one stop bit, 1 one and a half, 2 two (anything else one).
  static Parity ParityOf(wchar_t code) {
    switch (code) {
      case L'O': case L'o': return Parity::Odd;
      case L'E': case L'e': return Parity::Even;
      case L'M': case L'm': return Parity::Mark;
      case L'S': case L's': return Parity::Space;
      default: return Parity::None;
    }
  }
  static StopBits StopBitsOf(unsigned code) {
    return code == 1 ? StopBits::OneAndHalf : code == 2 ? StopBits::Two : StopBits::One;
  }
};

}  // namespace zelk::serial
