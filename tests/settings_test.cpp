// zelk.conf: the reader against the table of keys, the edits that keep every other
// byte, and the writer that two programs share.
#include "Settings.h"
#include "SettingsFile.h"
#include "SettingsText.h"

#include "RowName.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using settings::Kind;

// One reason serves both keys, since these tests compare line numbers and details, not the
// wording.
const StateText kRefused{"拒绝", "refused %1"};

// Built on first use and kept until the program ends, so the reference stays valid. The number may
// lie from 0.5 to 60 and falls back to 3; the switch falls back to on and has no use for bounds.
const std::vector<settings::Key>& Keys() {
  static const std::vector<settings::Key> keys{
      {"[network]", "connect-timeout", Kind::Number, 0.5, 60, "3", kRefused},
      {"[gamepad]", "enabled", Kind::Switch, 0, 0, "on", kRefused},
  };
  return keys;
}

// A refused line leaves its key at the fallback, so the expected values are then 3 and true.
struct ParseCase {
  const char* name;
  std::string text;
  double timeout;        // what [network] connect-timeout reads as
  bool enabled;          // what [gamepad] enabled reads as
  // In file order, counted from 1.
  std::vector<int> problemLines;
};

class SettingsParse : public testing::TestWithParam<ParseCase> {};

TEST_P(SettingsParse, UsesWhatItCanAndNamesTheRest) {
  const ParseCase& c = GetParam();
  const settings::Values v = settings::Parse(c.text, Keys());
  EXPECT_DOUBLE_EQ(v.Number("[network]", "connect-timeout"), c.timeout);
  EXPECT_EQ(v.Switch("[gamepad]", "enabled"), c.enabled);
  std::vector<int> lines;
  for (const settings::Problem& p : v.Problems()) lines.push_back(p.line);
  EXPECT_EQ(lines, c.problemLines);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SettingsParse,
    testing::Values(
        ParseCase{"empty", "", 3, true, {}},
        ParseCase{"set", "[network]\nconnect-timeout = 10\n[gamepad]\nenabled = off\n", 10, false, {}},
        ParseCase{"case of section and key", "[Network]\r\nConnect-Timeout=0.5\r\n", 0.5, true, {}},
        ParseCase{"out of bounds keeps the fallback", "[network]\nconnect-timeout = 61\n", 3, true, {2}},
        ParseCase{"not a number", "[network]\nconnect-timeout = 5s\n", 3, true, {2}},
        ParseCase{"repeated: the first counts", "[gamepad]\nenabled = off\nenabled = on\n", 3, false, {3}},
        ParseCase{"no equals, unknown key", "[gamepad]\nenabled\nspeed = 3\n", 3, true, {2, 3}},
        ParseCase{"unknown section named once, its lines not", "[video]\nsource = x\nmore = y\n[gamepad]\nenabled = no\n", 3,
                  false, {1}},
        ParseCase{"entry before any section", "enabled = off\n# comment\n; other\n", 3, true, {1}}),
    RowName<ParseCase>);

TEST(SettingsParse, ProblemDetailsArePrintableAndBounded) {
  // The value holds control bytes, a terminal escape, far more text than a message should carry
  // and a byte that is not UTF-8.
  const std::string junk = "[network]\nconnect-timeout = \x01\x1b[31m" + std::string(5000, 'x') + "\xff\n";
  const settings::Values v = settings::Parse(junk, Keys());
  ASSERT_EQ(v.Problems().size(), 1u);
  const std::string& d = v.Problems()[0].detail;
  EXPECT_LE(d.size(), 50u);
  // The loop variable is unsigned so that a byte such as 0xFF compares as 255; as a signed char it
  // would be -1 and fail the lower bound.
  for (unsigned char ch : d) EXPECT_TRUE(ch >= 0x20 && ch != 0x7F);
}

// A writer changes its own line and nothing else: line ends, comments, bytes that are
// not UTF-8 stay as they were.
TEST(SettingsEdit, KeepsEveryOtherByte) {
  const std::string text = "# caf\xe9\r\n[gamepad]\r\nzoom-in = a\r\nenabled = on\r\n\r\n[other]\r\nx = \xff\xfe\r\n";
  // The section is asked for as "[Gamepad]" and found as "[gamepad]"; the header keeps the
  // spelling of the file.
  const std::string out = settings::WithSetting(text, "[Gamepad]", "enabled", "off");
  EXPECT_EQ(out, "# caf\xe9\r\n[gamepad]\r\nzoom-in = a\r\nenabled = off\r\n\r\n[other]\r\nx = \xff\xfe\r\n");
  // A new key goes behind the section's last entry, with the file's line end.
  EXPECT_EQ(settings::WithSetting(text, "[other]", "y", "1"), text + "y = 1\r\n");
  // Empty text has no line end to follow, so a plain newline is used.
  EXPECT_EQ(settings::WithSetting("", "[gamepad]", "enabled", "off"), "[gamepad]\nenabled = off\n");
}

TEST(SettingsEdit, RefusesToGuessBetweenTwoSections) {
  const std::string twice = "[AccessCode]\nstored = a\n[accesscode]\nstored = b\n";
  // The two headers differ only in case and so count as the same section.
  EXPECT_EQ(settings::SectionCount(twice, "[AccessCode]"), 2);
  EXPECT_FALSE(settings::WithSection(twice, "[AccessCode]", {{"stored", "c"}}).has_value());
  // With a single section the rewrite goes ahead and replaces its entries as a whole: "lower" is
  // missing from the new list and disappears, while the blank line before "[z]" stays.
  const auto once = settings::WithSection("[a]\nk = 1\n[AccessCode]\nstored = a\nlower = b\n\n[z]\n", "[AccessCode]",
                                          {{"stored", "x"}});
  ASSERT_TRUE(once.has_value());
  EXPECT_EQ(*once, "[a]\nk = 1\n[AccessCode]\nstored = x\n\n[z]\n");
}

// Gives each test a fresh folder of its own, removed afterwards, so no file or link is left over
// from another test.
class SettingsFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the name it chose in place of the X characters.
    char pattern[] = "/tmp/zelk-settings-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
  // Sets one key in section "[s]" and returns the error text, empty on success. The edit works on
  // the bytes that Update passes in; working on an earlier read would undo what another program
  // wrote in between.
  static std::string Set(const std::string& path, const std::string& key, const std::string& value) {
    return settings::Update(path, [&](const std::string& bytes) {
      return settings::EditResult{settings::WithSetting(bytes, "[s]", key, value), {}};
    });
  }
  std::string m_dir;
};

TEST_F(SettingsFileTest, ReplacesAtomicallyPrivateAndThroughALink) {
  const std::string target = m_dir + "/real.conf", link = m_dir + "/zelk.conf";
  Write(target, "[s]\r\na = 1\r\n");
  ::chmod(target.c_str(), 0644);
  // The link is relative, so it is resolved from the folder it lies in.
  ASSERT_EQ(::symlink("real.conf", link.c_str()), 0);
  EXPECT_EQ(Set(link, "b", "2"), "");
  struct stat st {};
  // lstat looks at the link itself: a writer that put its new file in the link's place would leave
  // a regular file here.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The file was 0644 before the update, so the tighter mode comes from the writer.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Read(target), "[s]\r\na = 1\r\nb = 2\r\n");
  // A file in a folder not made yet: made, private.
  EXPECT_EQ(Set(m_dir + "/new/zelk.conf", "a", "1"), "");
  EXPECT_EQ(Read(m_dir + "/new/zelk.conf"), "[s]\na = 1\n");
}

// Two programs each set their own keys many times at once: no change is undone.
TEST_F(SettingsFileTest, TwoWritersLoseNothing) {
  const std::string path = m_dir + "/zelk.conf";
  Write(path, "# kept\n");
  constexpr int kRounds = 60;
  pid_t children[2];
  for (int w = 0; w < 2; ++w) {
    children[w] = ::fork();
    ASSERT_GE(children[w], 0);
    if (children[w] == 0) {
      // Six keys are written in turn, ten times each. The child leaves with _exit so that it does
      // not run the test program's own cleanup or write out buffered output a second time.
      for (int i = 0; i < kRounds; ++i)
        if (!Set(path, "w" + std::to_string(w) + "k" + std::to_string(i % 6), std::to_string(i)).empty()) ::_exit(1);
      ::_exit(0);
    }
  }
  for (pid_t c : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(c, &status, 0), c);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string text = Read(path);
  // Searching backwards from position 0 can match just at the start, so this asks whether the text
  // begins with the comment.
  EXPECT_EQ(text.rfind("# kept\n", 0), 0u);
  for (int w = 0; w < 2; ++w)
    for (int k = 0; k < 6; ++k) {
      // The last value of a key comes from the final six rounds: key 2 is last written in round 60
      // - 6 + 2 = 56, and 56 % 6 is 2. The line end in the search keeps a longer number from
      // matching.
      const int last = kRounds - 6 + k;
      EXPECT_NE(text.find("w" + std::to_string(w) + "k" + std::to_string(k) + " = " + std::to_string(last) + "\n"),
                std::string::npos)
          << text;
    }
}

TEST_F(SettingsFileTest, ReadsABoundedBeginning) {
  const std::string path = m_dir + "/zelk.conf";
  // The setting stands at the beginning, within the part that is read, and the filler takes the
  // file to over four times the limit.
  Write(path, "[network]\nconnect-timeout = 7\n" + std::string(settings::kMaxFileBytes * 4, '#'));
  const settings::FileText f = settings::ReadFile(path);
  EXPECT_TRUE(f.ok);
  EXPECT_TRUE(f.truncated);
  EXPECT_EQ(f.bytes.size(), settings::kMaxFileBytes);
  const settings::Values v = settings::Load(path, Keys());
  EXPECT_DOUBLE_EQ(v.Number("[network]", "connect-timeout"), 7);
  ASSERT_FALSE(v.Problems().empty());
  EXPECT_EQ(v.Problems()[0].line, 0);
  // Not a regular file (a pipe with no writer would block): refused, not waited on.
  const std::string fifo = m_dir + "/fifo.conf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(settings::ReadFile(fifo).ok);
  // Missing is not a problem: every key keeps its fallback.
  EXPECT_TRUE(settings::Load(m_dir + "/none.conf", Keys()).Problems().empty());
}

TEST_F(SettingsFileTest, AnEditThatRefusesWritesNothing) {
  const std::string path = m_dir + "/zelk.conf";
  Write(path, "[s]\na = 1\n");
  // The refusing edit returns empty text along with its error, so writing the result regardless
  // would have emptied the file.
  const std::string error = settings::Update(path, [](const std::string&) { return settings::EditResult{{}, "no"}; });
  EXPECT_EQ(error, "no");
  EXPECT_EQ(Read(path), "[s]\na = 1\n");
}

}  // namespace
