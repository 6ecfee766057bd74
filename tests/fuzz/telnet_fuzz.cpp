// What a serial device server sends is outside input: the Telnet decoder and the
// address reader must take anything without a fault, and must not let data grow
// beyond what came in.
#include "NetAddress.h"
#include "Telnet.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zelk::telnet::Decoder decoder;
  decoder.Opening(115200, 'N', 8, 0);
  std::string out;
  std::vector<unsigned char> answer;
  // In two reads, cut where the first byte says, as the network cuts.
  const std::size_t cut = size ? data[0] % (size + 1) : 0;
  decoder.Feed(data, cut, out, answer);
  decoder.Feed(data + cut, size - cut, out, answer);
  if (out.size() > size) std::abort();
  (void)zelk::serial::ParseHostPort(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
