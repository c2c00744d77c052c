// FRAME lines with parameters, on any frame: a file and a pipe of the same
// bytes give the same frames, the same warnings and the same status, and
// `info` counts the frames a run would serve. Files are read in windows of
// several sizes, page-aligned or not, so that frames straddle windows.
#include <gmock/gmock.h>

#include <cstdio>
#include <functional>

#include "tests/cli/cli_fixture.h"

namespace varkel::test {
namespace {

// A y4m stream of `frames` random frames whose FRAME line n is `line(n)`
// (without its newline).
std::string Stream(int frames, int width, int height, const std::function<std::string(int)>& line) {
  const std::string plain = RandomY4m(frames, width, height);
  const size_t header = plain.find('\n') + 1, payload = size_t(width) * height * 3 / 2;
  std::string stream = plain.substr(0, header);
  for (int n = 0; n < frames; ++n) stream += line(n) + "\n" + plain.substr(header + size_t(n) * (6 + payload) + 6, payload);
  return stream;
}

using FrameLinesTest = CliTest;

TEST_F(FrameLinesTest, FilesAndPipesGiveTheSameForTheSameBytes) {
  const auto bare = [](int) { return std::string("FRAME"); };
  const auto every = [](int n) { return "FRAME Ixyz X" + std::to_string(n); };
  const auto only_frame_1 = [](int n) { return n == 1 ? std::string("FRAME Ixyz") : std::string("FRAME"); };
  const auto only_frame_0 = [](int n) { return n == 0 ? std::string("FRAME Ixyz") : std::string("FRAME"); };
  // Frame 3's parameters take exactly one frame's bytes, and the last line
  // is bare where the size puts it: only frame 3's line tells.
  const auto one_record = [](int n) { return n == 3 ? "FRAME " + std::string(389, 'X') : std::string("FRAME"); };
  const std::string cut = Stream(12, 16, 16, every);
  const std::string torn = Stream(12, 16, 16, every);
  const size_t tear = torn.find("FRAME Ixyz X7");
  struct Case {
    const char* name;
    std::string stream;
    int status;
    int frames;             // output frames written
    std::string damage;     // the warning's text after "input damaged at input frame ", or ""
    bool count_known = true;  // whether info counts the frames
  } cases[] = {
      {"bare lines", Stream(12, 16, 16, bare), 0, 12, ""},
      {"parameters on every frame", Stream(12, 16, 16, every), 0, 12, ""},
      {"parameters on frame 1 only", Stream(12, 16, 16, only_frame_1), 0, 12, ""},
      {"parameters on frame 0 only", Stream(12, 16, 16, only_frame_0), 0, 12, ""},
      // The size's count is one too many; the run finds the real end.
      {"parameters the size of a frame", Stream(12, 16, 16, one_record), 0, 12, "", false},
      {"parameters and a last frame a byte short", cut.substr(0, cut.size() - 1), 3, 11,
       "11 (byte offset " + std::to_string(cut.find("FRAME Ixyz X11")) +
           "): frame cut short: 383 of its 384 bytes arrived; 11 output frames were written"},
      {"parameters and a damaged line", torn.substr(0, tear) + "FRAMX" + torn.substr(tear + 5), 3, 7,
       "7 (byte offset " + std::to_string(tear) + "): bad FRAME header: it begins with \"FRAMX Ixyz X7\"; 7 output frames were written"},
      {"large frames with parameters on frame 2", Stream(6, 720, 480, [](int n) {
         return n == 2 ? std::string("FRAME Ixyz") : std::string("FRAME");
       }),
       0, 6, ""},
  };
  for (const Case& c : cases) {
    WriteFile(Path("in.y4m"), c.stream);
    const std::string warning =
        c.damage.empty() ? std::string() : "varkel: warning: input damaged at input frame " + c.damage + "\n";
    // Windows of a few frames, page-aligned and not, and the default.
    for (const char* window : {"", "1000", "4097", "12345", "1048576"}) {
      SCOPED_TRACE(std::string(c.name) + ", window " + (*window ? window : "default"));
      const std::string env = *window ? std::string("VARKEL_INPUT_WINDOW=") + window + " " : std::string();
      const Outcome file = Shell(env + "VARKEL run -i in.y4m -o file.y4m VarkelSelectTopFields");
      const Outcome pipe = Shell("cat in.y4m | " + env + "VARKEL run -o pipe.y4m VarkelSelectTopFields");
      EXPECT_EQ(file.status, c.status) << file.err;
      EXPECT_EQ(file.err, warning);
      EXPECT_EQ(pipe.status, c.status) << pipe.err;
      EXPECT_EQ(pipe.err, warning);
      EXPECT_EQ(ReadY4mFrames(Path("file.y4m")).size(), size_t(c.frames));
      EXPECT_EQ(ReadFile(Path("file.y4m")), ReadFile(Path("pipe.y4m")));
      const Outcome info = Shell(env + "VARKEL info -i in.y4m VarkelSelectTopFields");
      EXPECT_EQ(info.status, 0) << info.err;
      if (c.count_known) {
        EXPECT_THAT(info.out, ::testing::HasSubstr("Frames: " + std::to_string(c.frames) + "\n"));
      }
      // Standard input part-way into a file: offsets count from the stream.
      WriteFile(Path("junk.y4m"), std::string(100, 'j') + c.stream);
      const Outcome after_junk = Shell("{ dd bs=100 count=1 of=/dev/null 2>/dev/null; " + env +
                                       "VARKEL run -o offset.y4m VarkelSelectTopFields; } < junk.y4m");
      EXPECT_EQ(after_junk.status, c.status) << after_junk.err;
      EXPECT_EQ(after_junk.err, warning);
      EXPECT_EQ(ReadFile(Path("offset.y4m")), ReadFile(Path("pipe.y4m")));
    }
  }
}

// A file's FRAME lines are scanned a piece of a MiB at a time, from the
// first line on. Lines of 15 bytes over 16x16 frames put the line of frame
// 2628 across the first piece's end (4 bytes before it): the scan must
// read that line whole from the next piece.
TEST_F(FrameLinesTest, ALineAcrossTheScansPieceIsReadWhole) {
  constexpr int kFrames = 6000;
  const auto numbered = [](int n) {
    char line[16];
    std::snprintf(line, sizeof line, "FRAME X%07d", n);
    return std::string(line);
  };
  const std::string stream = Stream(kFrames, 16, 16, numbered);
  const size_t first_line = stream.find("FRAME"), crossing = stream.find(numbered(2628));
  ASSERT_LT(crossing - first_line, size_t(1) << 20);
  ASSERT_GT(crossing - first_line + 15, size_t(1) << 20);
  WriteFile(Path("in.y4m"), stream);
  const Outcome run = Shell("VARKEL run -i in.y4m -o out.y4m VarkelSelectTopFields");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadY4mFrames(Path("out.y4m")).size(), size_t(kFrames));
  const Outcome piped = Shell("cat in.y4m | VARKEL run -o piped.y4m VarkelSelectTopFields");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(ReadFile(Path("out.y4m")), ReadFile(Path("piped.y4m")));
  const Outcome info = Shell("VARKEL info -i in.y4m VarkelSelectTopFields");
  EXPECT_THAT(info.out, ::testing::HasSubstr("Frames: " + std::to_string(kFrames) + "\n"));
}

}  // namespace
}  // namespace varkel::test
