/*
 * Checks, byte for byte, the text protocol the panel speaks: frames built and closed with a
 * checksum, replies decoded from the blocks a read delivers, and the traffic record kept of both.
 * The tests are plain functions over literal rows, and no state passes from one test to the next.
 * Expected bytes are mostly literals rather than results of the code under test, so a mistake
 * shared by a builder and its decoder still shows up. The stateful classes, ReplyJoiner,
 * FrameReader and TrafficRing, are fed in a fixed order inside one test, because what they return
 * depends on what came before.
 */
#include "Catalogue.h"
#include "Frame.h"
#include "FrameReader.h"
#include "Reply.h"
#include "Traffic.h"

#include <gtest/gtest.h>
#include <cctype>
#include <cstring>
#include <set>

using namespace zelk;

namespace {

// Frames as they go on the wire, checksum included, written out by hand.
struct FrameCase {
  // Ends up in the test's name through RowName, so it must stay unique within its table even after
  // punctuation turns into '_'.
  const char* name;
  // The frame without its checksum; the test itself appends that through WithChecksum.
  std::string text;
  // The checksum is the low byte of the sum of all the characters before it, as two upper-case hex
  // digits. For "#QJUG2wGSPF6" the sum is 0x369, so "69" follows.
  const char* wire;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FrameCase. Without it a failing row is printed as a dump of the object's bytes.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

// A row's name as a test name: letters and digits, the rest as '_'.
template <typename Case>
std::string RowName(const testing::TestParamInfo<Case>& info) {
  // Works on a copy, since the row is const. "threshold -1" becomes "threshold__1"; GoogleTest
  // refuses a parameter name with a space or a sign in it, and refuses two equal names in one
  // suite.
  std::string name = info.param.name;
  // The cast below matters where char is signed: isalnum is undefined for a negative value other
  // than EOF.
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

class FramesOnTheWire : public testing::TestWithParam<FrameCase> {};

TEST_P(FramesOnTheWire, AreExact) { EXPECT_EQ(WithChecksum(GetParam().text), GetParam().wire); }

// Up and left carry the negated speed, down and right the speed itself, as one two's-complement
// byte: 10 gives F6 or 0A. A threshold is cut to its low 16 bits, so 4660 is 1234, -1 is FFFF and
// 65536 is 0000. In a text frame the character after the destination is the text's length as one
// hex digit, hence 'E' for fourteen characters.
INSTANTIATE_TEST_SUITE_P(Frames, FramesOnTheWire, testing::ValuesIn(std::vector<FrameCase>{
      {"up at 10", SpeedFrame(Direction::Up, 10), "#QJUG2wGSPF669"},
      {"down at 10", SpeedFrame(Direction::Down, 10), "#QJUG2wGSP0A5E"},
      {"left at 10", SpeedFrame(Direction::Left, 10), "#QJUG2wGSYF672"},
      {"right at 10", SpeedFrame(Direction::Right, 10), "#QJUG2wGSY0A67"},
      {"up at 50", SpeedFrame(Direction::Up, 50), "#QJUG2wGSPCE75"},
      {"down at 50", SpeedFrame(Direction::Down, 50), "#QJUG2wGSP3252"},
      {"threshold 400", ThresholdFrame(400), "#qjUG5rDRV501902C"},
      {"threshold 4660", ThresholdFrame(4660), "#qjUG5rDRV512342C"},
      {"threshold -1", ThresholdFrame(-1), "#qjUG5rDRV5FFFF7A"},
      {"threshold 65536", ThresholdFrame(65536), "#qjUG5rDRV5000022"},
      {"empty version", TextFrame(TextTarget::Version, ""), "#qjUG0wVER2E"},
      {"version V2.4.1", TextFrame(TextTarget::Version, "V2.4.1"), "#qjUG6wVERV2.4.17D"},
      {"version V2.0", TextFrame(TextTarget::Version, "V2.0"), "#qjUG4wVERV2.018"},
      {"three characters", TextFrame(TextTarget::ParamOne, "abc"), "#qjUG3wPA1abc2C"},
      {"fourteen characters", TextFrame(TextTarget::ParamTwo, "ABCDEFGHIJKLMN"), "#qjUGEwPA2ABCDEFGHIJKLMN02"},
}), RowName<FrameCase>);

TEST(Frames, SpeedByteFromTypedText) {
  // Only the low byte of the number goes out: 300 is 0x12C, so down sends 2C and up sends D4, the
  // byte for -44. A typed minus reverses the pair. A null expectation leaves the digits open, but
  // such a row still has to give a frame of full length with matching pairs.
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
    // Stops the test here if the length is wrong, because the substr(10) calls below take the two
    // speed digits that follow a ten-character header.
    ASSERT_EQ(up.size(), 12u);
    // Up and left share one sign, down and right the other, so each pair must agree on the digits
    // although the axis differs.
    EXPECT_EQ(up.substr(10), left.substr(10));
    EXPECT_EQ(down.substr(10), right.substr(10));
    if (c.upOrLeft) {
      EXPECT_EQ(up.substr(10), c.upOrLeft);
      EXPECT_EQ(down.substr(10), c.downOrRight);
    }
  }
}

TEST(Frames, DecimalReadFollowsTheCLibrary) {
  // Leading white space and one sign are accepted, and reading stops at the first character that
  // is no digit. hasDigits tells a typed zero from no number at all, as both give the value 0. Too
  // large a number keeps its low 32 bits: 4294967296 gives 0 and 4294967295 gives -1.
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
  // The filler makes a stray write visible: the checksum belongs at offsets 12 and 13, and the 'x'
  // at offset 14 must survive. No terminating NUL is written either, which is why the result is
  // read with an explicit length.
  std::memset(buffer, 'x', sizeof buffer);
  std::memcpy(buffer, "#QJUG2wPTZ05", 12);
  PutChecksum(buffer, 12);
  EXPECT_EQ(std::string(buffer, 15), "#QJUG2wPTZ0566x");
  EXPECT_EQ(HexDigit(0), '0');
  EXPECT_EQ(HexDigit(9), '9');
  EXPECT_EQ(HexDigit(10), 'A');
  EXPECT_EQ(HexDigit(15), 'F');
}

// Every frame id, its text and, for the fixed frames, the bytes on the wire.
TEST(Catalogue, EveryIdHasItsRow) {
  // A null wire marks a frame whose payload is filled in at run time, so its row has no single
  // byte sequence to compare.
  struct Row { FrameId id; const char* text; const char* wire; };
  const Row rows[] = {
      {FrameId::Centre, "#QJUG2wPTZ05", "#QJUG2wPTZ0566"},
      {FrameId::LockMode, "#QJUG2wPTZ06", "#QJUG2wPTZ0667"},
      {FrameId::FollowMode, "#QJUG2wPTZ07", "#QJUG2wPTZ0768"},
      {FrameId::TiltStop, "#QJUG2wPTZ00", "#QJUG2wPTZ0061"},
      {FrameId::GyroCalibrate, "#qjUG2wPTZ09", "#qjUG2wPTZ09AA"},
      {FrameId::TiltSpeed, "#QJUG2wGSP", nullptr},
      {FrameId::PanSpeed, "#QJUG2wGSY", nullptr},
      {FrameId::PanStop, "#QJUG2wGSY00", "#QJUG2wGSY0056"},
      {FrameId::VersionQuery, "#QJUG2rVER00", "#QJUG2rVER004B"},
      {FrameId::ParamOneQuery, "#QJUG2rPA100", "#QJUG2rPA10020"},
      {FrameId::ParamTwoQuery, "#QJUG2rPA200", "#QJUG2rPA20021"},
      {FrameId::VersionSet, "#qjUG3wVER", nullptr},
      {FrameId::ParamOneSet, "#qjUG3wPA1", nullptr},
      {FrameId::ParamTwoSet, "#qjUG3wPA2", nullptr},
      {FrameId::DriftRead, "#qjUG5rDRV00000", "#qjUG5rDRV000001D"},
      {FrameId::DriftSave, "#qjUG5rDRV10000", "#qjUG5rDRV100001E"},
      {FrameId::DriftModeA, "#qjUG5rDRV20000", "#qjUG5rDRV200001F"},
      {FrameId::DriftModeB, "#qjUG5rDRV30000", "#qjUG5rDRV3000020"},
      {FrameId::DriftDirSwitch, "#qjUG5rDRV40000", "#qjUG5rDRV4000021"},
      {FrameId::DriftThreshold, "#qjUG5rDRV50000", nullptr},
      {FrameId::DriftDirQuery, "#qjUG5rDRV60000", "#qjUG5rDRV6000023"},
      {FrameId::DriftPlusFirst, "#qjUG5wDRV00000", "#qjUG5wDRV0000022"},
      {FrameId::DriftPlusRepeat, "#qjUG5wDRV10000", "#qjUG5wDRV1000023"},
      {FrameId::DriftMinusFirst, "#qjUG5wDRV20000", "#qjUG5wDRV2000024"},
      {FrameId::DriftMinusRepeat, "#qjUG5wDRV30000", "#qjUG5wDRV3000025"},
      {FrameId::Photo, "#QJUD2wCAP01", "#QJUD2wCAP0135"},
      {FrameId::Record, "#QJUD2wREC0A", "#QJUD2wREC0A4B"},
      {FrameId::PictureInPicture, "#QJUD2wPIP0A", "#QJUD2wPIP0A5A"},
      {FrameId::PseudoColour, "#QJUD2wIMG0A", "#QJUD2wIMG0A4E"},
      {FrameId::Irc, "#QJUD2wIRC0A", "#QJUD2wIRC0A4F"},
      {FrameId::DigitalZoomIn, "#qjUD3wDZM00A", "#qjUD3wDZM00ACD"},
      {FrameId::DigitalZoomOut, "#qjUD3wDZM00B", "#qjUD3wDZM00BCE"},
      {FrameId::MenuUp, "#QJUD2wMNU01", "#QJUD2wMNU0151"},
      {FrameId::MenuDown, "#QJUD2wMNU02", "#QJUD2wMNU0252"},
      {FrameId::MenuLeft, "#QJUD2wMNU03", "#QJUD2wMNU0353"},
      {FrameId::MenuRight, "#QJUD2wMNU04", "#QJUD2wMNU0454"},
      {FrameId::MenuConfirm, "#QJUD2wMNU05", "#QJUD2wMNU0555"},
      {FrameId::MenuOpen, "#QJUD2wMNU06", "#QJUD2wMNU0656"},
      {FrameId::ZoomIn, "#QJUM2wZMC02", "#QJUM2wZMC0255"},
      {FrameId::ZoomOut, "#QJUM2wZMC01", "#QJUM2wZMC0154"},
      {FrameId::ZoomStop, "#QJUM2wZMC00", "#QJUM2wZMC0053"},
      {FrameId::FocusPlus, "#QJUM2wFCC01", "#QJUM2wFCC0136"},
      {FrameId::FocusMinus, "#QJUM2wFCC02", "#QJUM2wFCC0237"},
      {FrameId::FocusStop, "#QJUM2wFCC00", "#QJUM2wFCC0035"},
  };
  // Every id of the enumeration is listed above, once.
  ASSERT_EQ(std::size(rows), static_cast<std::size_t>(FrameId::FocusStop) + 1);
  // The count above is not enough, as one id listed twice could hide another left out; the set
  // rules that out. The count also relies on FocusStop being the last id and on the ids running
  // from zero without gaps.
  std::set<FrameId> seen;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_TRUE(seen.insert(r.id).second) << "id listed twice";
    int found = 0;
    // Adds one for each catalogue row with this id, so a missing row gives 0 and a doubled one 2.
    for (const FrameEntry& e : Catalogue()) found += e.id == r.id;
    EXPECT_EQ(found, 1) << "rows in the catalogue";
    EXPECT_STREQ(Entry(r.id).text, r.text);
    if (r.wire) {
      EXPECT_EQ(WithChecksum(FrameText(r.id)), r.wire);
    }
  }
  // With each listed id found exactly once, equal sizes mean the catalogue holds no row beyond
  // those listed here.
  EXPECT_EQ(Catalogue().size(), std::size(rows));
}

TEST(CatalogueDeathTest, AnIdWithoutARowStopsInsteadOfSendingAnother) {
  // The lookup runs in a child process, which must die with this message on its standard error;
  // merely returning some entry fails the test.
  EXPECT_DEATH(Entry(static_cast<FrameId>(999)), "no catalogue row");
}

TEST(Catalogue, EveryTextOnceAndWellFormed) {
  std::set<std::string> texts;
  for (const FrameEntry& e : Catalogue()) {
    SCOPED_TRACE(e.text);
    EXPECT_TRUE(texts.insert(e.text).second) << "frame text written twice";
    const std::string t = e.text;
    // An assertion rather than an expectation, because the fixed positions up to t[6] are read
    // below and a shorter text would be indexed past its end.
    ASSERT_GE(t.size(), 10u);
    EXPECT_TRUE(t.compare(0, 3, "#QJ") == 0 || t.compare(0, 3, "#qj") == 0);
    EXPECT_EQ(t[3], 'U');
    EXPECT_EQ(t[4], e.destination);
    EXPECT_TRUE(t[6] == 'r' || t[6] == 'w');
    // Upper-case header exactly on the count-2 frames, gyro calibration aside.
    if (t[1] == 'Q') {
      EXPECT_EQ(t[5], '2');
    }
    // The five ids left out hold only a header, or a header with a placeholder count, so their
    // length says nothing. For the others the count digit gives the characters after the
    // ten-character header: "#qjUG5rDRV00000" is 10 + 5 = 15.
    if (e.id != FrameId::VersionSet && e.id != FrameId::ParamOneSet && e.id != FrameId::ParamTwoSet &&
        e.id != FrameId::TiltSpeed && e.id != FrameId::PanSpeed) {
      EXPECT_EQ(t.size(), 10u + static_cast<std::size_t>(t[5] - '0'));
    }
    // Compares addresses, so the lookup must return this very row. It matters for PanStop: its
    // text begins with the whole of PanSpeed's, and the exact text has to win over the shorter
    // beginning.
    EXPECT_EQ(IdentifyFrame(t), &e);
  }
  // The payload is not part of the match. These three differ from their catalogue text in the
  // speed digits, in the threshold digits, and in both the text and its count digit ('E' against
  // the '3' in the row).
  EXPECT_EQ(IdentifyFrame("#QJUG2wGSP32")->id, FrameId::TiltSpeed);
  EXPECT_EQ(IdentifyFrame("#qjUG5rDRV50190")->id, FrameId::DriftThreshold);
  EXPECT_EQ(IdentifyFrame("#qjUGEwPA2ABCDEFGHIJKLMN")->id, FrameId::ParamTwoSet);
}

// ---- replies

std::string Drift(const char* digits) { return std::string("#qjGU4rDRV") + digits + "XX"; }

// One conversation with a fresh joiner. Rows are written as positional initialisers, so a new
// field belongs at the end with a default, or the existing rows shift.
struct BlockCase {
  const char* name;
  std::vector<std::string> blocks;  // fed in order to one joiner
  ReplyKind kind;                   // what the last block yields
  // Compared only when kind is DriftValue.
  std::int16_t value = 0;
  // Left empty, the text is not compared.
  std::string text = {};
  // Left zero, the code is not compared.
  char code = 0;
  int gapMs = 3;                    // between two blocks
  unsigned baud = 115200;
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

// Replies are recognised by header and exact length: 16 bytes for a drift value, 13 for a
// direction, 26 for a version, whose text is padded with spaces to fourteen characters. One extra
// byte, such as a CR, spoils the match. The checksum place is not examined, which is why Drift can
// put "XX" there.
std::vector<BlockCase> BlockCases() {
  // Cut to its first 10 bytes, this leaves exactly 16 to come, the length of a drift reply.
  // Joining by length alone would make a false version of the two, so those rows check that a new
  // header ends the old beginning, even when the header itself arrives split after one or two
  // bytes.
  const std::string version = MaintenanceReply(ReplyKind::Version, "V2.4.1");
  // -100 travels as FF9C, a 16-bit two's-complement number. A digit that is not hex counts as
  // zero, so "12G4" reads as 0x1204, which is 4612.
  const std::string drift = DriftValueReply(-100);
  return {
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
      {"a header ends a stale beginning", {version.substr(0, 12), drift.substr(0, 8), drift.substr(8)}, ReplyKind::DriftValue, -100},
      {"a whole drift reply after a cut version", {version.substr(0, 10), drift}, ReplyKind::DriftValue, -100, {}, 0, 300},
      {"a whole drift reply right after a cut version", {version.substr(0, 10), drift}, ReplyKind::DriftValue, -100, {}, 0, 1},
      {"a drift reply read as 1 + 15 after a cut version", {version.substr(0, 10), drift.substr(0, 1), drift.substr(1)}, ReplyKind::DriftValue, -100, {}, 0, 1},
      {"a drift reply read as 2 + 14 after a cut version", {version.substr(0, 10), drift.substr(0, 2), drift.substr(2)}, ReplyKind::DriftValue, -100, {}, 0, 1},
      {"a whole direction reply after 12 stale bytes", {version.substr(0, 12), DirectionReply('0')}, ReplyKind::Direction, 0, {}, '0', 300},
      {"a quiet gap ends a beginning", {drift.substr(0, 10), drift.substr(10)}, ReplyKind::None, 0, {}, 0, 54},
      {"pieces within the gap at 115200", {drift.substr(0, 10), drift.substr(10)}, ReplyKind::DriftValue, -100, {}, 0, 53},
      {"pieces 70 ms apart at 9600", {drift.substr(0, 10), drift.substr(10)}, ReplyKind::DriftValue, -100, {}, 0, 70, 9600},
      {"pieces 80 ms apart at 9600", {drift.substr(0, 10), drift.substr(10)}, ReplyKind::None, 0, {}, 0, 80, 9600},
  };
}

class RepliesFromBlocks : public testing::TestWithParam<BlockCase> {};

TEST_P(RepliesFromBlocks, DecodeAndJoin) {
  const BlockCase& c = GetParam();
  ReplyJoiner joiner;
  // Has to come before the first block, since the gap allowed between pieces depends on the rate:
  // at 115200 a pause of 53 ms still joins and 54 ms does not, while at 9600 a pause of 70 ms
  // joins and 80 ms does not.
  joiner.SetLineRate(c.baud);
  Reply r;
  std::int64_t now = 100000;  // long after anything before
  for (std::size_t i = 0; i < c.blocks.size(); ++i) {
    r = joiner.Feed(c.blocks[i].data(), static_cast<std::uint32_t>(c.blocks[i].size()), now);
    // Time is a plain number handed to the joiner, so the gap rows are exact and need no waiting.
    now += c.gapMs;
    // Only the last block may yield a reply. One that came out earlier would be overwritten in r
    // and go unnoticed without this check.
    if (i + 1 < c.blocks.size()) {
      EXPECT_EQ(r.kind, ReplyKind::None) << "block " << i;
    }
  }
  EXPECT_EQ(r.kind, c.kind);
  if (c.kind == ReplyKind::DriftValue) {
    EXPECT_EQ(r.value, c.value);
  }
  if (!c.text.empty()) {
    EXPECT_EQ(r.text, c.text);
  }
  if (c.code) {
    EXPECT_EQ(r.code, c.code);
  }
}

INSTANTIATE_TEST_SUITE_P(Replies, RepliesFromBlocks, testing::ValuesIn(BlockCases()), RowName<BlockCase>);

TEST(Replies, StatelessDecoderIgnoresPieces) {
  // The same bytes that a joiner would put together from 10 + 6 give nothing here, because
  // DecodeReply sees one block at a time and keeps none of it.
  const std::string drift = DriftValueReply(5);
  EXPECT_EQ(DecodeReply(drift.data(), 10).kind, ReplyKind::None);
  EXPECT_EQ(DecodeReply(drift.data() + 10, 6).kind, ReplyKind::None);
  EXPECT_EQ(DecodeReply(drift.data(), 16).value, 5);
}

TEST(FrameReaderTest, CutsAStreamIntoFrames) {
  FrameReader reader;
  const std::string a = WithChecksum("#QJUG2wPTZ05"), b = WithChecksum("#qjUG6wVERV2.4.1");
  std::string bad = WithChecksum("#qjUG5rDRV00000");
  // Swaps the last checksum digit for another valid hex digit, here "1D" to "10", so the frame
  // keeps its shape and length and only the sum is wrong.
  bad.back() = bad.back() == '0' ? '1' : '0';
  const std::string stream = "noise" + a + b + bad;
  // One byte at a time is the hardest split: header, count digit and checksum each arrive in
  // separate calls, and the reader has to hold the unfinished frame between them.
  for (char ch : stream) reader.Append(std::string(1, ch));
  // Declarators in one declaration are evaluated from left to right, so f1 is the oldest frame.
  auto f1 = reader.Next(), f2 = reader.Next(), f3 = reader.Next();
  ASSERT_TRUE(f1 && f2 && f3);
  EXPECT_EQ(f1->text, "#QJUG2wPTZ05");
  EXPECT_TRUE(f1->checksumGood);
  EXPECT_EQ(f2->text, "#qjUG6wVERV2.4.1");
  // A frame with a wrong checksum is still handed out, with the flag cleared, rather than dropped.
  EXPECT_FALSE(f3->checksumGood);
  EXPECT_FALSE(reader.Next());
  // Just the five bytes of "noise" count as skipped; the bad frame does not, as it was returned.
  EXPECT_EQ(reader.Skipped(), 5u);
}

// ---- the traffic record

TEST(Traffic, MeaningsOfFramesAndBlocks) {
  // Meaning and checksum are judged apart: a known frame with a wrong or non-hex checksum keeps
  // its meaning, and an unknown one can still have a good sum. Speeds are shown as sent, so up at
  // 10 reads as tilt -10, and a pan speed of 00 reads as the end of the movement.
  struct Case { std::string wire; const char* meaning; ChecksumState checksum; } cases[] = {
      {WithChecksum("#QJUG2wPTZ05"), "centre the gimbal", ChecksumState::Good},
      {WithChecksum(SpeedFrame(Direction::Up, 10)), "tilt at a speed -10", ChecksumState::Good},
      {WithChecksum(SpeedFrame(Direction::Right, 50)), "pan at a speed 50", ChecksumState::Good},
      {WithChecksum("#QJUG2wGSY00"), "end of a left or right movement", ChecksumState::Good},
      {WithChecksum(ThresholdFrame(400)), "set the drift threshold 400", ChecksumState::Good},
      {WithChecksum(ThresholdFrame(-1)), "set the drift threshold -1", ChecksumState::Good},
      {WithChecksum(TextFrame(TextTarget::Version, "V2.4.1")), "set the version number \"V2.4.1\"", ChecksumState::Good},
      {WithChecksum(TextFrame(TextTarget::Version, "")), "set the version number \"\"", ChecksumState::Good},
      {"#QJUG2wPTZ0567", "centre the gimbal", ChecksumState::Bad},
      {"#QJUG2wPTZ05zz", "centre the gimbal", ChecksumState::Bad},
      {WithChecksum("#QJUX2wPTZ05"), "not a frame of the panel", ChecksumState::Good},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire);
    EXPECT_EQ(FrameMeaning(c.wire), c.meaning);
    EXPECT_EQ(ChecksumOf(c.wire), c.checksum);
  }
  using Role = ReplyJoiner::Role;
  // Shared by all the calls below, so their order and their rising times are part of the test.
  ReplyJoiner joiner;
  // Feed must run before LastRole is read, as the role describes the latest block; hence the
  // separate statement for the reply.
  auto meaningOf = [&](const char* block, std::uint32_t count, std::int64_t ms) {
    const Reply r = joiner.Feed(block, count, ms);
    return BlockMeaning(r, joiner.LastRole());
  };
  const std::string drift = DriftValueReply(400);
  EXPECT_EQ(meaningOf(drift.data(), 16, 0), "drift value 400");
  EXPECT_EQ(joiner.LastRole(), Role::Alone);
  // 9 bytes now and 7 in the next call make the 16 of a drift reply. The 10 ms between them is
  // well within the joining gap.
  EXPECT_EQ(meaningOf(drift.data(), 9, 10), "beginning of a reply, kept for the next piece");
  EXPECT_EQ(meaningOf(drift.data() + 9, 7, 20), "drift value 400 (joined to the piece before)");
  // The joined bytes stay available whole, although neither block contained them all.
  EXPECT_EQ(joiner.LastJoined(), drift);
  EXPECT_EQ(meaningOf("xyz", 3, 30), "no reply of any kind");
  EXPECT_EQ(joiner.LastRole(), Role::Nothing);
  const std::string version = MaintenanceReply(ReplyKind::Version, "V3");
  EXPECT_EQ(meaningOf(version.data(), 26, 40), "version \"V3            \"");
  const std::string left = DirectionReply('1');
  EXPECT_EQ(meaningOf(left.data(), 13, 50), "drift direction left");
}

TEST(Traffic, CsvRecordsAreExact) {
  // One entry is reused for both records, so each field is set again before the second.
  TrafficEntry e;
  e.sinceOpenUs = 12345678;
  e.way = Way::Out;
  e.bytes = WithChecksum("#QJUG2wPTZ05");
  e.meaning = "centre the gimbal";
  e.checksum = ChecksumState::Good;
  // Microseconds are written as milliseconds with three decimals: 12345678 becomes 12345.678, and
  // 7 becomes 0.007 with its leading zeros kept.
  EXPECT_EQ(CsvRecord(e), "12345.678,out,#QJUG2wPTZ0566,centre the gimbal,good");
  e.sinceOpenUs = 7;
  e.way = Way::In;
  // The explicit length keeps the NUL, which would otherwise end the string after four bytes. In
  // the record a backslash becomes \x5C, so that a literal one cannot be taken for the start of an
  // escape, and quotes are doubled inside a quoted cell.
  e.bytes = std::string("a,\"\\\0\r\n\xff", 8);
  e.meaning = "version \"V,1\"";
  e.checksum = ChecksumState::None;
  EXPECT_EQ(CsvRecord(e), "0.007,in,\"a,\"\"\\x5C\\x00\\x0D\\x0A\\xFF\",\"version \"\"V,1\"\"\",none");
}

// What the line says goes into a spreadsheet as text: never a formula, never a byte
// that is no character.
TEST(Traffic, CsvCellsAreSafeInASpreadsheet) {
  // An apostrophe goes in front when the first character could begin a formula; the same character
  // further in, as in "a=1", changes nothing. Well-formed UTF-8 passes through, while malformed
  // bytes and control characters become \xNN. A carriage return is the exception: it stays raw and
  // the cell is quoted, as it is for a comma or a quote.
  const struct {
    std::string field, cell;
  } cases[] = {
      {"plain", "plain"},
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1", "'+1"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\t=1", "'\\x09=1"},
      {"\r=1", "\"'\r=1\""},
      {"a=1", "a=1"},
      {"", ""},
      {std::string("a\0b", 3), "a\\x00b"},
      {"x\xff\xfey", "x\\xFF\\xFEy"},
      {"\xC0\xAF", "\\xC0\\xAF"},            // an overlong slash
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // a surrogate
      {"\xE5\x8F\xB3 \xF0\x9F\x98\x80", "\xE5\x8F\xB3 \xF0\x9F\x98\x80"},
      {"a,b", "\"a,b\""},
      {"\x1b[31m", "\\x1B[31m"},
  };
  for (const auto& c : cases) {
    // A new string for each row, because AppendCsvField adds to what is already there.
    std::string out;
    AppendCsvField(out, c.field);
    EXPECT_EQ(out, c.cell) << Escaped(c.field);
  }
}

TEST(Traffic, TheRingKeepsTheLastEntries) {
  TrafficRing ring(100000);
  // Fifty entries more than fit, so numbers 0 to 49 are overwritten. Numbers count every push and
  // are not positions in the ring.
  for (int i = 0; i < 100050; ++i) ring.Push().bytes = std::to_string(i);
  EXPECT_EQ(ring.Size(), 100000u);
  EXPECT_EQ(ring.First(), 50u);
  EXPECT_EQ(ring.Next(), 100050u);
  // A number already overwritten and one not yet pushed both give null, so a reader that has
  // fallen behind can tell.
  EXPECT_EQ(ring.At(49), nullptr);
  EXPECT_EQ(ring.At(100050), nullptr);
  EXPECT_EQ(ring.At(50)->bytes, "50");
  EXPECT_EQ(ring.At(100049)->bytes, "100049");
  // Cleared part-way through a turn: the numbering goes on, the oldest goes first.
  TrafficRing small(3);
  // Five pushes into three places leave the write position in the middle of the ring, where a
  // Clear that mixed up position and number would show.
  for (int i = 0; i < 5; ++i) small.Push().bytes = std::to_string(i);
  small.Clear();
  EXPECT_EQ(small.Size(), 0u);
  // When empty, First equals the number the next push will get, so numbers handed out before the
  // Clear are not used again.
  EXPECT_EQ(small.First(), 5u);
  // Four entries, 5 to 8, into three places: 5 is dropped and 6 becomes the first.
  for (int i = 5; i < 9; ++i) small.Push().bytes = std::to_string(i);
  EXPECT_EQ(small.First(), 6u);
  for (std::uint64_t seq = 6; seq < 9; ++seq) EXPECT_EQ(small.At(seq)->bytes, std::to_string(seq));
}

}  // namespace
