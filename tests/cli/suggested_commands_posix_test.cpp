// The commands varkel suggests, pasted into a shell as a user would: for
// names that hold the shell's own syntax, each suggestion parses (sh -n),
// and run with stand-ins for ffmpeg and varkel that record their arguments
// it hands each program exactly the names the user gave and does nothing
// else. Names with control characters never reach the terminal raw.
#include <sys/stat.h>

#include <gmock/gmock.h>

#include "tests/cli/cli_fixture.h"

namespace varkel::test {
namespace {

using namespace std::string_literals;

class SuggestedCommandsTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    stubs_ = dir_ + ".stubs";
    std::filesystem::create_directory(stubs_);
    // Each records its arguments, one NUL-ended word after another, and
    // takes whatever its standard input brings.
    for (const char* program : {"ffmpeg", "varkel"}) {
      const std::string path = stubs_ + "/" + program;
      WriteFile(path, "#!/bin/sh\nfor word in \"$@\"; do printf '%s\\0' \"$word\"; done > \"$STUB_LOG/" +
                          std::string(program) + ".log\"\ncat > /dev/null\n");
      ::chmod(path.c_str(), 0755);
    }
  }
  void TearDown() override {
    std::filesystem::remove_all(stubs_);
    CliTest::TearDown();
  }

  // The words a stand-in was called with; empty when it was not called.
  std::vector<std::string> CalledWith(const std::string& program) const {
    const std::string log = ReadFile(stubs_ + "/" + program + ".log");
    std::vector<std::string> words;
    for (size_t at = 0; at < log.size();) {
      const size_t end = log.find('\0', at);
      words.push_back(log.substr(at, end - at));
      at = end + 1;
    }
    return words;
  }

  // Runs `command` in the scratch folder, the stand-ins first on PATH.
  int RunWithStandIns(const std::string& command) const {
    const std::string line = "cd " + Quote(dir_) + " && STUB_LOG=" + Quote(stubs_) + " PATH=" + Quote(stubs_) +
                             ":\"$PATH\" sh -c " + Quote(command) + " < /dev/null > /dev/null 2>&1";
    return std::system(line.c_str());
  }

  void ForgetCalls() const {
    for (const char* program : {"ffmpeg", "varkel"}) std::filesystem::remove(stubs_ + "/" + program + ".log");
  }

  std::string stubs_;
};

// The suggestion in a refusal: what follows "let ffmpeg ...: ", up to the
// note on deeper video.
std::string SuggestionIn(const std::string& message) {
  const size_t let = message.find("let ffmpeg ");
  if (let == std::string::npos) return "";
  const size_t start = message.find(": ", let) + 2;
  size_t end = message.find(" (with -strict -1", start);
  if (end == std::string::npos) end = message.find('\n', start);
  return message.substr(start, end - start);
}

TEST_F(SuggestedCommandsTest, SuggestionsHandEachProgramTheUsersNamesAndDoNothingElse) {
  WriteFile(Path("clip.y4m"), RandomY4m(2));
  const std::string mp4 = "\x00\x00\x00\x20"s "ftypisom\x00\x00\x02\x00"s "isomiso2avc1mp41" + std::string(64, '\0');
  const std::vector<std::string> hostile = {
      "$(touch PWNED).mp4", "x\".mp4", "it's `touch PWNED`.mkv", "a b;touch PWNED;.yuv", "-x.png", "~*.mov",
      "\\$HOME\\\".webm",
  };
  struct Case {
    std::string name;
    std::vector<std::string> args;  // varkel's
    std::vector<std::string> ffmpeg, varkel;  // what the suggestion hands each
  };
  std::vector<Case> cases;
  for (const std::string& name : hostile) {
    const std::string as_path = name[0] == '-' ? "./" + name : name;
    const std::string ext = name.substr(name.rfind('.') + 1);
    const std::vector<std::string> options =
        ext == "yuv" ? std::vector<std::string>{"-f", "rawvideo"}
        : ext == "png" ? std::vector<std::string>{"-frames:v", "1", "-update", "1"}
        : ext == "webm" ? std::vector<std::string>{"-c:v", "libvpx-vp9"}
                       : std::vector<std::string>{"-c:v", "libx264"};
    std::vector<std::string> encode = {"-f", "yuv4mpegpipe", "-i", "-"};
    encode.insert(encode.end(), options.begin(), options.end());
    encode.push_back(as_path);
    cases.push_back({"output " + name, {"run", "-i", "clip.y4m", "-o", name, "VarkelReduceBy2At60(1)"}, encode,
                     {"run", "-i", "clip.y4m", "VarkelReduceBy2At60(1)"}});
    // The same name as a media input, and as the y4m output beside it.
    const std::string input = name + ".in";
    const std::string output = name.substr(0, name.rfind('.')) + ".y4m";
    const std::string output_as_path = output[0] == '-' ? "./" + output : output;
    WriteFile(Path(input), mp4);
    cases.push_back({"input " + input, {"run", "-i", input, "-o", output, "--frames", "3", "VarkelReduceBy2"},
                     {"-i", name[0] == '-' ? "./" + input : input, "-f", "yuv4mpegpipe", "-"},
                     {"run", "-o", output_as_path, "--frames", "3", "VarkelReduceBy2"}});
    cases.push_back({"info " + input, {"info", "-i", input, "VarkelReduceBy2"},
                     {"-i", name[0] == '-' ? "./" + input : input, "-f", "yuv4mpegpipe", "-"},
                     {"info", "VarkelReduceBy2"}});
  }
  const std::vector<std::string> before = Files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string args;
    for (const std::string& word : c.args) args += (args.empty() ? "" : " ") + Quote(word);
    const Outcome run = Shell("VARKEL " + args);
    EXPECT_EQ(run.status, 2) << run.err;
    const std::string suggestion = SuggestionIn(run.err);
    ASSERT_FALSE(suggestion.empty()) << run.err;
    EXPECT_EQ(std::system(("sh -n -c " + Quote(suggestion)).c_str()), 0) << suggestion;
    ForgetCalls();
    EXPECT_EQ(RunWithStandIns(suggestion), 0) << suggestion;
    EXPECT_EQ(CalledWith("ffmpeg"), c.ffmpeg) << suggestion;
    EXPECT_EQ(CalledWith("varkel"), c.varkel) << suggestion;
    EXPECT_EQ(Files(), before) << "the suggestion made a file";
  }
}

// A name with control characters is escaped where a message names it, and
// a suggestion has a stand-in in its place: no quoting of the shells keeps
// the characters off the terminal.
TEST_F(SuggestedCommandsTest, ControlCharactersNeverReachTheTerminal) {
  WriteFile(Path("clip.y4m"), RandomY4m(2));
  const std::string name = "red\x1b[31m\x07.mp4";
  const Outcome run = Varkel("run -i clip.y4m -o " + Quote(name) + " VarkelReduceBy2");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "varkel: red\\x1b[31m\\x07.mp4 names an MP4 file, and varkel writes only y4m; let ffmpeg encode "
                     "it: varkel run -i clip.y4m VarkelReduceBy2 | ffmpeg -f yuv4mpegpipe -i - -c:v libx264 OUTPUT\n");
  WriteFile(Path(name + ".y4m"), "YUV4MPEG2 W16 H16 F25:1 It\n");
  const Outcome same = Varkel("run -i " + Quote(name + ".y4m") + " -o " + Quote(name + ".y4m") + " VarkelReduceBy2");
  EXPECT_EQ(same.status, 2);
  EXPECT_EQ(same.err, "varkel: -o red\\x1b[31m\\x07.mp4.y4m is the same file as -i red\\x1b[31m\\x07.mp4.y4m: "
                      "writing it would destroy the input; give another output\n");
  const Outcome missing = Varkel("run -i " + Quote(name + ".in") + " -o out.y4m VarkelReduceBy2");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "varkel: cannot open input red\\x1b[31m\\x07.mp4.in: No such file or directory\n");
  const Outcome folder = Varkel("run -i clip.y4m -o " + Quote(name + "/out.y4m") + " VarkelReduceBy2");
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, "varkel: cannot create output red\\x1b[31m\\x07.mp4/out.y4m: No such file or directory\n");
}

}  // namespace
}  // namespace varkel::test
