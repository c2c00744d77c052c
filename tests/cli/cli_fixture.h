// Running the built `varkel` as a user would, from a shell, in a scratch
// folder of its own, and reading back the y4m it wrote.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "spawn.h"
#include "test_host.h"
#include "y4m_stream.h"

namespace varkel::test {

// 'text' quoted for the shell.
inline std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Outcome {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
  std::vector<std::string> ErrLines() const {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/varkel-cli-XXXXXX";
    dir_ = ::mkdtemp(name);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // `program` (a program of this build) quoted for the shell, behind the
  // emulator in a cross build.
  static std::string Launch(const std::string& program) {
    std::string words;
    for (const std::string& word : LaunchWords(program)) {
      if (!words.empty()) words += ' ';
      words += Quote(word);
    }
    return words;
  }

  // Runs a shell command line in which VARKEL (not VARKEL_...) stands for
  // the executable.
  Outcome Shell(const std::string& line) const {
    std::string command = line;
    const std::string exe = Launch(VARKEL_EXE);
    for (size_t at = 0; (at = command.find("VARKEL", at)) != std::string::npos;) {
      if (command.compare(at, 7, "VARKEL_") == 0) {
        at += 7;
        continue;
      }
      command.replace(at, 6, exe);
      at += exe.size();
    }
    const std::string out = Path(".stdout"), err = Path(".stderr");
    const std::string full = "cd " + Quote(dir_) + " && { " + command + " ; } > " + Quote(out) + " 2> " + Quote(err);
    const int raw = std::system(("bash -c " + Quote(full)).c_str());
    Outcome outcome;
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    outcome.out = ReadFile(out);
    outcome.err = ReadFile(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return outcome;
  }

  // `varkel ARGS` with standard input from `input` (a file name in the
  // scratch folder, or a path).
  Outcome Varkel(const std::string& args, const std::string& input = "/dev/null") const {
    return Shell("VARKEL " + args + " < " + Quote(input));
  }

  // The files in the scratch folder, hidden ones included.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};

// Every frame of a y4m file, read with the server's own reader.
inline std::vector<Frame> ReadY4mFrames(const std::string& path, VideoInfo* info = nullptr) {
  const auto stream = OpenY4mStream(path);
  PClip clip = NewY4mSourceClip(stream);
  if (info) *info = clip->GetVideoInfo();
  Environment env;
  std::vector<Frame> frames;
  for (int n = 0; n < stream->frame_count(); ++n) frames.push_back(ReadFrame(clip->GetFrame(n, &env)));
  return frames;
}

// A small y4m stream of random frames.
inline std::string RandomY4m(int frames, int width = 16, int height = 16, const std::string& tags = "F25:1 It") {
  std::string s = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " " + tags + "\n";
  std::mt19937 random(uint32_t(frames * 31 + width));
  const size_t bytes = size_t(width) * height * 3 / 2;
  for (int n = 0; n < frames; ++n) {
    s += "FRAME\n";
    for (size_t i = 0; i < bytes; ++i) s += char(random());
  }
  return s;
}

}  // namespace varkel::test
