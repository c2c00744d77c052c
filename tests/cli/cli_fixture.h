// Running the built `varkel` as a user would, from a shell, in a scratch
// folder of its own, and reading back the y4m it wrote.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/spawn.h"
#include "tests/test_host.h"
#include "tests/test_system.h"
#include "y4m/y4m_stream.h"

namespace varkel::test {

// 'text' quoted for the shell.
inline std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A word of a command varkel suggests, as the platform's shells are given
// it: in single quotes on POSIX systems, in double quotes on Windows. Only
// Windows quotes a word with commas (PowerShell splits it), where POSIX
// shells take it bare.
inline std::string ShellQuoted(const std::string& word) {
#ifdef _WIN32
  return "\"" + word + "\"";
#else
  return "'" + word + "'";
#endif
}
inline std::string QuotedOnWindows(const std::string& word) {
#ifdef _WIN32
  return "\"" + word + "\"";
#else
  return word;
#endif
}

inline std::string ReadFile(const std::string& path) { return ReadWholeFile(path); }

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(platform::Utf8Path(path), std::ios::binary) << bytes;
}

// The whole of a string matches an ECMAScript regular expression
// (googletest's own are POSIX ones on Linux and a far smaller language on
// Windows).
MATCHER_P(FullyMatches, pattern, "matches " + std::string(pattern)) {
  return std::regex_match(std::string(arg), std::regex(pattern));
}

// The words of a command line as the shell splits it: blanks separate,
// single quotes (as Quote writes them) and backslashes keep characters as
// they are.
inline std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false, quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '\'') quoted = false;
      else word += c;
    } else if (c == '\'') {
      quoted = in_word = true;
    } else if (c == '\\' && i + 1 < line.size()) {
      word += line[++i];
      in_word = true;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

class CliTest : public ::testing::Test {
 protected:
  using Variables = std::vector<std::pair<std::string, std::string>>;

  void SetUp() override { dir_ = MakeScratchDir("varkel-cli"); }
  void TearDown() override { std::filesystem::remove_all(platform::Utf8Path(dir_)); }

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
  // the executable. Only where HavePosixShell(): tests that need one skip
  // elsewhere.
  Outcome Shell(const std::string& line) const {
    if (!HavePosixShell()) return Outcome{-1, "", "no POSIX shell here\n"};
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
    // What system() returns is the shell's wait status.
    outcome.status = (raw & 0x7f) == 0 ? (raw >> 8) & 0xff : -1;
    outcome.out = ReadFile(out);
    outcome.err = ReadFile(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return outcome;
  }

  // `varkel ARGS` (split as the shell would, "/dev/null" standing for the
  // platform's null device) with standard input from `input` (a file name
  // in the scratch folder, or a path), run directly, without a shell.
  Outcome Varkel(const std::string& args, const std::string& input = "", Variables variables = {}) const {
    return Program(VARKEL_EXE, args, input, std::move(variables));
  }
  // The same for another program of this build (behind the emulator in a
  // cross build for another processor).
  Outcome Program(const std::string& exe, const std::string& args, const std::string& input = "",
                  Variables variables = {}) const {
    ProgramRun run{LaunchWords(exe), dir_, input == "/dev/null" ? "" : input, std::move(variables)};
    for (std::string& word : SplitWords(args)) run.argv.push_back(word == "/dev/null" ? NullDevice() : word);
    return RunProgram(run);
  }

  // The files in the scratch folder, hidden ones included.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(platform::Utf8Path(dir_)))
      names.push_back(platform::Utf8String(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};

// Every frame of a y4m file, read with the server's own reader.
inline std::vector<Frame> ReadY4mFrames(const std::string& path, VideoInfo* info = nullptr) {
  const auto stream = OpenY4mStream(path);
  ClipRef clip = NewY4mSourceClip(stream);
  if (info) *info = clip->info();
  Environment env;
  std::vector<Frame> frames;
  for (int n = 0; n < stream->frame_count(); ++n) frames.push_back(ReadFrame(clip->Frame(n, env)));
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
