#include "Catalogue.h"
#include "Frame.h"
#include "FrameReader.h"
#include "Reply.h"

#include <gtest/gtest.h>
#include <cstring>
#include <set>

using namespace zelk;

namespace {

struct FrameCase {
  const char* name;
  std::string text;
  const char* expectedText;
  const char* checksum;
  std::size_t wireBytes;
};

TEST(Frames, TextsChecksumsAndLengths) {
  const FrameCase cases[] = {
      {"centre", FrameText(FrameId::Centre), "#QJUG2wPTZ05", "66", 14},
      {"tilt stop", FrameText(FrameId::TiltStop), "#QJUG2wPTZ00", "61", 14},
      {"digital zoom in", FrameText(FrameId::DigitalZoomIn), "#qjUD3wDZM00A", "CD", 15},
      {"drift read", FrameText(FrameId::DriftRead), "#qjUG5rDRV00000", "1D", 17},
      {"up at 10", SpeedFrame(Direction::Up, 10), "#QJUG2wGSPF6", "69", 14},
      {"down at 10", SpeedFrame(Direction::Down, 10), "#QJUG2wGSP0A", "5E", 14},
      {"left at 10", SpeedFrame(Direction::Left, 10), "#QJUG2wGSYF6", "72", 14},
      {"right at 10", SpeedFrame(Direction::Right, 10), "#QJUG2wGSY0A", "67", 14},
      {"up at 50", SpeedFrame(Direction::Up, 50), "#QJUG2wGSPCE", "75", 14},
      {"down at 50", SpeedFrame(Direction::Down, 50), "#QJUG2wGSP32", "52", 14},
      {"pan stop", FrameText(FrameId::PanStop), "#QJUG2wGSY00", "56", 14},
      {"threshold 400", ThresholdFrame(400), "#qjUG5rDRV50190", "2C", 17},
      {"threshold 4660", ThresholdFrame(4660), "#qjUG5rDRV51234", nullptr, 17},
      {"threshold -1", ThresholdFrame(-1), "#qjUG5rDRV5FFFF", nullptr, 17},
      {"threshold 65536", ThresholdFrame(65536), "#qjUG5rDRV50000", nullptr, 17},
      {"empty version", TextFrame(TextTarget::Version, ""), "#qjUG0wVER", "2E", 12},
      {"version V2.4.1", TextFrame(TextTarget::Version, "V2.4.1"), "#qjUG6wVERV2.4.1", "7D", 18},
      {"version V2.0", TextFrame(TextTarget::Version, "V2.0"), "#qjUG4wVERV2.0", nullptr, 16},
      {"three characters", TextFrame(TextTarget::ParamOne, "abc"), "#qjUG3wPA1abc", nullptr, 15},
      {"fourteen characters", TextFrame(TextTarget::ParamTwo, "ABCDEFGHIJKLMN"), "#qjUGEwPA2ABCDEFGHIJKLMN", nullptr, 26},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, c.expectedText);
    const std::string wire = WithChecksum(c.text);
    EXPECT_EQ(wire.size(), c.wireBytes);
    if (c.checksum) EXPECT_EQ(wire.substr(wire.size() - 2), c.checksum);
    // The checksum is the low byte of the sum, in upper-case hex.
    unsigned sum = 0;
    for (char ch : c.text) sum += static_cast<unsigned char>(ch);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", sum & 0xFF);
    EXPECT_EQ(wire.substr(wire.size() - 2), hex);
  }
}

TEST(Frames, SpeedByteFromTypedText) {
  struct Case { const char* typed; const char* upOrLeft; const char* downOrRight; } cases[] = {
      {"0", "00", "00"}, {"120", "88", "78"}, {"300", "D4", "2C"}, {"-10", "0A", "F6"},
      {"12abc", "F4", "0C"}, {"", "00", "00"}, {"abc", "00", "00"}, {"  +7", "F9", "07"},
      {"99999999999", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::int32_t v = ReadDecimal(c.typed).value;
    const std::string up = SpeedFrame(Direction::Up, v), left = SpeedFrame(Direction::Left, v);
    const std::string down = SpeedFrame(Direction::Down, v), right = SpeedFrame(Direction::Right, v);
    ASSERT_EQ(up.size(), 12u);
    EXPECT_EQ(up.substr(10), left.substr(10));
    EXPECT_EQ(down.substr(10), right.substr(10));
    if (c.upOrLeft) {
      EXPECT_EQ(up.substr(10), c.upOrLeft);
      EXPECT_EQ(down.substr(10), c.downOrRight);
    }
  }
}

TEST(Frames, DecimalReadFollowsTheCLibrary) {
  struct Case { const char* text; bool digits; std::int32_t value; } cases[] = {
      {"400", true, 400}, {"400abc", true, 400}, {" -1", true, -1}, {"\t+12", true, 12}, {"abc", false, 0},
      {"", false, 0}, {"-", false, 0}, {"+ 5", false, 0}, {"4294967296", true, 0}, {"4294967295", true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const DecimalRead r = ReadDecimal(c.text);
    EXPECT_EQ(r.hasDigits, c.digits);
    EXPECT_EQ(r.value, c.value);
  }
}

TEST(Frames, PutChecksumTouchesOnlyItsTwoBytes) {
  char buffer[20];
  std::memset(buffer, 'x', sizeof buffer);
  std::memcpy(buffer, "#QJUG2wPTZ05", 12);
  PutChecksum(buffer, 12);
  EXPECT_EQ(std::string(buffer, 15), "#QJUG2wPTZ0566x");
  EXPECT_EQ(HexDigit(0), '0');
  EXPECT_EQ(HexDigit(9), '9');
  EXPECT_EQ(HexDigit(10), 'A');
  EXPECT_EQ(HexDigit(15), 'F');
}

TEST(Catalogue, EveryTextOnceAndWellFormed) {
  std::set<std::string> texts;
  for (const FrameEntry& e : Catalogue()) {
    SCOPED_TRACE(e.text);
    EXPECT_TRUE(texts.insert(e.text).second) << "frame text written twice";
    const std::string t = e.text;
    ASSERT_GE(t.size(), 10u);
    EXPECT_TRUE(t.compare(0, 3, "#QJ") == 0 || t.compare(0, 3, "#qj") == 0);
    EXPECT_EQ(t[3], 'U');
    EXPECT_EQ(t[4], e.destination);
    EXPECT_TRUE(t[6] == 'r' || t[6] == 'w');
    // Upper-case header exactly on the count-2 frames, gyro calibration aside.
    if (t[1] == 'Q') EXPECT_EQ(t[5], '2');
    if (e.id != FrameId::VersionSet && e.id != FrameId::ParamOneSet && e.id != FrameId::ParamTwoSet &&
        e.id != FrameId::TiltSpeed && e.id != FrameId::PanSpeed)
      EXPECT_EQ(t.size(), 10u + static_cast<std::size_t>(t[5] - '0'));
    EXPECT_EQ(IdentifyFrame(t), &e);
  }
  EXPECT_EQ(Catalogue().size(), 44u);
  EXPECT_EQ(FindFrame(1045, Trigger::Click)->id, FrameId::LockMode);
  EXPECT_EQ(FindFrame(1022, Trigger::Release)->id, FrameId::TiltStop);
  EXPECT_EQ(FindFrame(1024, Trigger::Release)->id, FrameId::PanStop);
  EXPECT_EQ(FindFrame(1046, Trigger::Click), nullptr);
  EXPECT_EQ(IdentifyFrame("#QJUG2wGSP32")->id, FrameId::TiltSpeed);
  EXPECT_EQ(IdentifyFrame("#qjUG5rDRV50190")->id, FrameId::DriftThreshold);
  EXPECT_EQ(IdentifyFrame("#qjUGEwPA2ABCDEFGHIJKLMN")->id, FrameId::ParamTwoSet);
}

// ---- replies

std::string Drift(const char* digits) { return std::string("#qjGU4rDRV") + digits + "XX"; }

struct BlockCase {
  const char* name;
  std::vector<std::string> blocks;  // fed in order to one joiner
  ReplyKind kind;                   // what the last block yields
  std::int16_t value = 0;
  std::string text = {};
  char code = 0;
};

TEST(Replies, DecodeAndJoin) {
  const std::string version = MaintenanceReply(ReplyKind::Version, "V2.4.1");
  const std::string drift = DriftValueReply(-100);
  const BlockCase cases[] = {
      {"FF9C", {Drift("FF9C")}, ReplyKind::DriftValue, -100},
      {"ff9c", {Drift("ff9c")}, ReplyKind::DriftValue, -100},
      {"12G4", {Drift("12G4")}, ReplyKind::DriftValue, 4612},
      {"7FFF", {Drift("7FFF")}, ReplyKind::DriftValue, 32767},
      {"8000", {Drift("8000")}, ReplyKind::DriftValue, -32768},
      {"FFFF", {Drift("FFFF")}, ReplyKind::DriftValue, -1},
      {"0190", {Drift("0190")}, ReplyKind::DriftValue, 400},
      {"with CR", {drift + "\r"}, ReplyKind::None},
      {"split 10 + 6", {drift.substr(0, 10), drift.substr(10)}, ReplyKind::DriftValue, -100},
      {"split 10 + 7", {drift.substr(0, 10), drift.substr(10) + "\r"}, ReplyKind::None},
      {"three pieces", {version.substr(0, 4), version.substr(4, 11), version.substr(15)}, ReplyKind::Version, 0, "V2.4.1        "},
      {"upper-case header", {"#QJGU4rDRVFF9CXX"}, ReplyKind::None},
      {"after other bytes", {"x" + drift}, ReplyKind::None},
      {"two in one block", {drift + drift}, ReplyKind::None},
      {"version with spaces", {version}, ReplyKind::Version, 0, "V2.4.1        "},
      {"parameter two", {MaintenanceReply(ReplyKind::ParamTwo, "ABCDEFGHIJKLMN")}, ReplyKind::ParamTwo, 0, "ABCDEFGHIJKLMN"},
      {"direction 1", {DirectionReply('1')}, ReplyKind::Direction, 0, {}, '1'},
      {"direction 2", {DirectionReply('2')}, ReplyKind::Direction, 0, {}, '2'},
      {"NUL inside the digits", {std::string("#qjGU4rDRVF\0" "9CXX", 16)}, ReplyKind::None},
      {"broken start, then a whole reply", {drift.substr(0, 5), drift}, ReplyKind::DriftValue, -100},
      {"a beginning, then garbage, then a piece", {drift.substr(0, 10), "zz", drift.substr(10)}, ReplyKind::None},
      {"a reply inside a stale beginning is lost", {version.substr(0, 12), drift.substr(0, 8), drift.substr(8)}, ReplyKind::None},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyJoiner joiner;
    Reply r;
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
      r = joiner.Feed(c.blocks[i].data(), static_cast<std::uint32_t>(c.blocks[i].size()));
      if (i + 1 < c.blocks.size()) EXPECT_EQ(r.kind, ReplyKind::None) << "block " << i;
    }
    EXPECT_EQ(r.kind, c.kind);
    if (c.kind == ReplyKind::DriftValue) EXPECT_EQ(r.value, c.value);
    if (!c.text.empty()) EXPECT_EQ(r.text, c.text);
    if (c.code) EXPECT_EQ(r.code, c.code);
  }
}

TEST(Replies, StatelessDecoderIgnoresPieces) {
  const std::string drift = DriftValueReply(5);
  EXPECT_EQ(DecodeReply(drift.data(), 10).kind, ReplyKind::None);
  EXPECT_EQ(DecodeReply(drift.data() + 10, 6).kind, ReplyKind::None);
  EXPECT_EQ(DecodeReply(drift.data(), 16).value, 5);
}

TEST(FrameReaderTest, CutsAStreamIntoFrames) {
  FrameReader reader;
  const std::string a = WithChecksum("#QJUG2wPTZ05"), b = WithChecksum("#qjUG6wVERV2.4.1");
  std::string bad = WithChecksum("#qjUG5rDRV00000");
  bad.back() = bad.back() == '0' ? '1' : '0';
  const std::string stream = "noise" + a + b + bad;
  for (char ch : stream) reader.Append(std::string(1, ch));
  auto f1 = reader.Next(), f2 = reader.Next(), f3 = reader.Next();
  ASSERT_TRUE(f1 && f2 && f3);
  EXPECT_EQ(f1->text, "#QJUG2wPTZ05");
  EXPECT_TRUE(f1->checksumGood);
  EXPECT_EQ(f2->text, "#qjUG6wVERV2.4.1");
  EXPECT_FALSE(f3->checksumGood);
  EXPECT_FALSE(reader.Next());
  EXPECT_EQ(reader.Skipped(), 5u);
}

}  // namespace
