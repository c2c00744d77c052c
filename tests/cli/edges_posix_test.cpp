// The edges of `varkel run` a new user meets: output paths, slices past
// the end of files and pipes, damage and what the exit status says, and
// the small words of errors. One table of cases over small inputs; the
// cases that need another user or a file changing under the run follow.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <chrono>
#include <thread>

#include "tests/cli/cli_fixture.h"
#include "tests/cli/feeding_posix.h"

namespace varkel::test {
namespace {

using ::testing::MatchesRegex;

// s16.y4m: 10 frames of 16x16, top field first; dmg.y4m: the same and a
// FRAME line with 50 stray bytes; dmg0.y4m: a header, a FRAME line and 3
// bytes; frames0.y4m: "FRAMES" where the first FRAME line should be;
// norate.y4m: 3 frames with no frame rate.
class EdgesTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    const std::string s16 = RandomY4m(10, 16, 16, "F25:1 It");
    const std::string header = s16.substr(0, s16.find('\n') + 1);
    WriteFile(Path("s16.y4m"), s16);
    WriteFile(Path("dmg.y4m"), s16 + "FRAME\n" + std::string(50, 'x'));
    WriteFile(Path("dmg0.y4m"), header + "FRAME\nxyz");
    WriteFile(Path("frames0.y4m"), header + "FRAMES\n" + std::string(384, 'x'));
    WriteFile(Path("norate.y4m"), RandomY4m(3, 16, 16, "It"));
  }

  // Every file in the scratch folder but the inputs, with its mode, or
  // where it points for a link; folders are listed with their files.
  std::vector<std::string> FilesWithModes(const std::string& folder = "") const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(Path(folder))) {
      const std::string name = (folder.empty() ? "" : folder + "/") + entry.path().filename().string();
      if (folder.empty() && (name == "s16.y4m" || name == "dmg.y4m" || name == "dmg0.y4m" || name == "frames0.y4m" ||
                              name == "norate.y4m"))
        continue;
      struct stat info {};
      ::lstat(entry.path().c_str(), &info);
      if (S_ISLNK(info.st_mode)) {
        found.push_back(name + " -> " + std::filesystem::read_symlink(entry.path()).string());
      } else if (S_ISDIR(info.st_mode)) {
        found.push_back(name + "/");
        for (const auto& inner : FilesWithModes(name)) found.push_back(inner);
      } else {
        char mode[8];
        std::snprintf(mode, sizeof mode, " %03o", unsigned(info.st_mode & 0777));
        found.push_back(name + mode);
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  int FramesIn(const std::string& name) const { return int(ReadY4mFrames(Path(name)).size()); }

  // `varkel ARGS` in the scratch folder with standard input or output on a
  // pseudo-terminal of the test's own; the other is /dev/null, and standard
  // error goes to a file. `typed` is typed at the terminal first. A raw
  // terminal shows the bytes written to it as they are.
  struct TerminalRun {
    int status = -1;  // exit status, -1 when ended by a signal
    std::string shown, err;
  };
  enum class OnTerminal { kInput, kOutput };
  TerminalRun RunOnTerminal(OnTerminal which, const std::vector<std::string>& args, const std::string& typed = "",
                            bool raw = false) {
    TerminalRun run;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return run;
    }
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode {};
    ::tcgetattr(terminal, &mode);
    if (raw) ::cfmakeraw(&mode);
    ::tcsetattr(terminal, TCSANOW, &mode);
    if (!typed.empty() && ::write(master, typed.data(), typed.size()) != ssize_t(typed.size()))
      ADD_FAILURE() << "typing at the terminal";
    std::vector<std::string> words = LaunchWords();
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string err = dir_ + ".err";
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(which == OnTerminal::kInput ? terminal : null, 0);
      ::dup2(which == OnTerminal::kOutput ? terminal : null, 1);
      ::dup2(err_fd, 2);
      if (::chdir(dir_.c_str()) != 0) ::_exit(101);
      ::execv(argv[0], argv.data());
      ::_exit(102);
    }
    ::close(terminal);
    // Until the last holder of the terminal has gone: then reading fails.
    char piece[65536];
    for (ssize_t got; (got = ::read(master, piece, sizeof piece)) != 0;) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      run.shown.append(piece, size_t(got));
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = ReadFile(err);
    std::filesystem::remove(err);
    return run;
  }
};

struct EdgeCase {
  const char* name;
  std::string command;  // a shell line; VARKEL is the executable
  int status;
  std::vector<std::string> files;  // afterwards, beside the inputs
  std::string first_line;          // of standard error; empty for none
  const char* output = nullptr;    // a y4m file whose frames are counted
  int frames = 0;  // -1: the file is empty
};

TEST_F(EdgesTest, EdgesOfARun) {
  const std::string reduce = " 'VarkelReduceBy2()'";
  const std::string at60 = " 'VarkelReduceBy2At60(1)'";
  const std::string clip10 = "the output clip has 10 frames (0 to 9)";
#if defined(__aarch64__)
  const std::string own_levels = "auto, none, neon", other_level = "sse2";
#else
  const std::string own_levels = "auto, none, isse, sse2, avx2", other_level = "neon";
#endif
  const size_t header = ReadFile(Path("s16.y4m")).find('\n') + 1;
  const std::string at_header = "(byte offset " + std::to_string(header) + ")";
  const std::string damage10 = "varkel: warning: input damaged at input frame 10 (byte offset " +
                               std::to_string(header + 10 * 390) + "): frame cut short: 50 of its 384 bytes arrived; ";
  const EdgeCase cases[] = {
      // Output paths.
      {"a link is written through and stays a link",
       "ln -s /proc/self/fd/1 so && VARKEL run -i s16.y4m -o so" + reduce + " > real.y4m", 0,
       {"real.y4m 644", "so -> /proc/self/fd/1"}, "", "real.y4m", 10},
      {"a link to a pipe is written as the pipe",
       "ln -s /proc/self/fd/1 so && VARKEL run -i s16.y4m -o so" + reduce + " | cat > real.y4m", 0,
       {"real.y4m 644", "so -> /proc/self/fd/1"}, "", "real.y4m", 10},
      {"a link's target is replaced in its own folder",
       "mkdir d && echo old > d/t.y4m && chmod 640 d/t.y4m && ln -s d/t.y4m so && VARKEL run -i s16.y4m -o so" +
           reduce,
       0, {"d/", "d/t.y4m 640", "so -> d/t.y4m"}, "", "d/t.y4m", 10},
      {"a link to nothing yet makes the file it names", "ln -s made.y4m so && VARKEL run -i s16.y4m -o so" + reduce, 0,
       {"made.y4m 644", "so -> made.y4m"}, "", "made.y4m", 10},
      {"a replaced file keeps its mode", "echo old > o.y4m && chmod 604 o.y4m && VARKEL run -i s16.y4m -o o.y4m" + reduce,
       0, {"o.y4m 604"}, "", "o.y4m", 10},
      {"an empty output name is refused first", "VARKEL run -i s16.y4m -o ''" + reduce, 1, {},
       "varkel: cannot write output \"\": the file name is empty"},
      {"an unusable output is refused before the input is read", "VARKEL run -i missing.y4m -o nowhere/o.y4m" + reduce,
       1, {}, "varkel: cannot create output nowhere/o.y4m: No such file or directory"},
      // Slices and counts.
      {"--start at the count of a file", "VARKEL run -i s16.y4m -o o.y4m --start 10" + reduce, 1, {},
       "varkel: --start 10 is past the end: " + clip10},
      {"--start at the count of a pipe", "cat s16.y4m | VARKEL run -o o.y4m --start 10" + reduce, 1, {},
       "varkel: --start 10 is past the end: " + clip10},
      {"--start past the end of a pipe", "cat s16.y4m | VARKEL run -o o.y4m --start 20" + reduce, 1, {},
       "varkel: --start 20 is past the end: " + clip10},
      {"--start past the end of a pipe to standard output", "cat s16.y4m | VARKEL run --start 20" + reduce + " > o.y4m",
       1, {"o.y4m 644"}, "varkel: --start 20 is past the end: " + clip10, "o.y4m", -1},
      {"--end past the end of a file", "VARKEL run -i s16.y4m -o o.y4m --start 5 --end 20" + reduce, 1, {},
       "varkel: --end 20 is past the end: " + clip10},
      {"--end past the end of a pipe", "cat s16.y4m | VARKEL run -o o.y4m --start 5 --end 20" + reduce, 3,
       {"o.y4m 644"}, "varkel: warning: --end 20 is past the end: " + clip10 + "; 5 output frames were written",
       "o.y4m", 5},
      {"a pipe through a doubling, from --start", "cat s16.y4m | VARKEL run -o o.y4m --start 15" + at60, 0,
       {"o.y4m 644"}, "", "o.y4m", 5},
      {"--start past the doubled end of a pipe", "cat s16.y4m | VARKEL run -o o.y4m --start 20" + at60, 1, {},
       "varkel: --start 20 is past the end: the output clip has 20 frames (0 to 19)"},
      {"--end past the doubled end of a pipe", "cat s16.y4m | VARKEL run -o o.y4m --start 15 --end 25" + at60, 3,
       {"o.y4m 644"},
       "varkel: warning: --end 25 is past the end: the output clip has 20 frames (0 to 19); 5 output frames were "
       "written",
       "o.y4m", 5},
      {"--start equal to --end, from a file", "VARKEL run -i s16.y4m -o o.y4m --start 4 --end 4" + reduce, 0,
       {"o.y4m 644"}, "", "o.y4m", 1},
      {"--start equal to --end, from a pipe", "cat s16.y4m | VARKEL run -o o.y4m --start 9 --end 9" + reduce, 0,
       {"o.y4m 644"}, "", "o.y4m", 1},
      // --frames is a count that stops at the end, where --end is strict.
      {"--frames past the end of a file", "VARKEL run -i s16.y4m -o o.y4m --frames 50" + reduce, 0, {"o.y4m 644"}, "",
       "o.y4m", 10},
      {"--frames from --start", "VARKEL run -i s16.y4m -o o.y4m --start 4 --frames 3" + reduce, 0, {"o.y4m 644"}, "",
       "o.y4m", 3},
      {"--frames past the end of a pipe", "cat s16.y4m | VARKEL run -o o.y4m --start 5 --frames 50" + reduce, 0,
       {"o.y4m 644"}, "", "o.y4m", 5},
      {"--frames of a doubling", "VARKEL run -i s16.y4m -o o.y4m --frames 15" + at60, 0, {"o.y4m 644"}, "", "o.y4m",
       15},
      {"--frames still needs --start within the clip", "VARKEL run -i s16.y4m -o o.y4m --start 10 --frames 5" + reduce,
       1, {}, "varkel: --start 10 is past the end: " + clip10},
      {"--frames with --end", "VARKEL run -i s16.y4m -o o.y4m --end 3 --frames 5" + reduce, 2, {},
       "varkel: --end and --frames say the same thing: give one of them"},
      // Times count on the output clip's time line, the input's: s16 is
      // 10 frames at 25 fps, doubled to 20 at 50 by At60.
      {"--start-time and --duration", "VARKEL run -i s16.y4m -o o.y4m --start-time 0.1 --duration 0.2" + reduce, 0,
       {"o.y4m 644"}, "", "o.y4m", 5},
      // 0.05 s is frame 1.25: ffmpeg's -ss starts at the nearest, 1.
      {"--start-time between frames", "VARKEL run -i s16.y4m -o o.y4m --start-time 0.05" + reduce, 0, {"o.y4m 644"},
       "", "o.y4m", 9},
      {"--start-time as a clock", "VARKEL run -i s16.y4m -o o.y4m --start-time 00:00:00.2 --duration 120ms" + at60, 0,
       {"o.y4m 644"}, "", "o.y4m", 6},
      {"a time ffmpeg does not take", "VARKEL run -i s16.y4m -o o.y4m --start-time 1:5:7:9" + reduce, 2, {},
       "varkel: --start-time: must be a time as ffmpeg's -ss takes it, such as 12.5, 280ms or 00:01:30, given 1:5:7:9"},
      {"--duration past the end", "VARKEL run -i s16.y4m -o o.y4m --duration 100" + at60, 0, {"o.y4m 644"}, "",
       "o.y4m", 20},
      {"--start-time past the end", "VARKEL run -i s16.y4m -o o.y4m --start-time 0.4" + reduce, 1, {},
       "varkel: --start-time 0.4 (frame 10) is past the end: " + clip10},
      {"--start-time past the end of a pipe", "cat s16.y4m | VARKEL run -o o.y4m --start-time 1" + reduce, 1, {},
       "varkel: --start-time 1 (frame 25) is past the end: " + clip10},
      {"--start-time after --end", "VARKEL run -i s16.y4m -o o.y4m --start-time 0.2 --end 3" + reduce, 2, {},
       "varkel: --start-time 0.2 (frame 5) is after --end 3"},
      {"--start with --start-time", "VARKEL run -i s16.y4m -o o.y4m --start 1 --start-time 1" + reduce, 2, {},
       "varkel: --start and --start-time say the same thing: give one of them"},
      {"--duration with --frames", "VARKEL run -i s16.y4m -o o.y4m --frames 1 --duration 1" + reduce, 2, {},
       "varkel: --duration and --frames say the same thing: give one of them"},
      {"no --duration", "VARKEL run -i s16.y4m -o o.y4m --duration 0" + reduce, 2, {},
       "varkel: --duration: must be a number of seconds (above 0), given 0"},
      {"times without a rate", "VARKEL run -i norate.y4m -o o.y4m --start-time 1" + reduce, 2, {},
       "varkel: --start-time and --duration count in seconds, and the input gives no frame rate: give --start and "
       "--frames instead"},
      {"no --frames", "VARKEL run -i s16.y4m -o o.y4m --frames 0" + reduce, 2, {},
       "varkel: --frames: must be a number of frames (1 or more), given 0"},
      {"a pipe through two doublings", "cat s16.y4m | VARKEL run -o o.y4m 'VarkelReduceBy2At60(1).VarkelReduceBy2At60(1)'",
       0, {"o.y4m 644"},
       "varkel: warning: VarkelReduceBy2At60 (column 24) is given the progressive frames VarkelReduceBy2At60 makes; "
       "it treats each frame as two fields", "o.y4m", 40},
      // Damage and exit status.
      {"damage before the first frame of a file", "VARKEL run -i dmg0.y4m -o o.y4m" + reduce, 1, {},
       "varkel: y4m: input damaged at input frame 0 " + at_header + ": frame cut short: 3 of its 384 bytes arrived; it holds "
       "no complete frame"},
      {"damage before the first frame of a pipe", "cat dmg0.y4m | VARKEL run -o o.y4m" + reduce, 1, {},
       "varkel: y4m: input damaged at input frame 0 " + at_header + ": frame cut short: 3 of its 384 bytes arrived; it holds "
       "no complete frame"},
      {"FRAMES as the first frame line", "VARKEL run -i frames0.y4m -o o.y4m" + reduce, 1, {},
       "varkel: y4m: input damaged at input frame 0 " + at_header + ": bad FRAME header: it begins with \"FRAMES\"; "
       "it holds no complete frame"},
      {"every frame asked for from before the damage, doubled", "VARKEL run -i dmg.y4m -o o.y4m --end 19" + at60, 0,
       {"o.y4m 644"}, "", "o.y4m", 20},
      {"part of the frames before the damage, doubled", "VARKEL run -i dmg.y4m -o o.y4m --end 9" + at60, 0,
       {"o.y4m 644"}, "", "o.y4m", 10},
      {"every frame before the damage", "VARKEL run -i dmg.y4m -o o.y4m --end 9" + reduce, 0, {"o.y4m 644"}, "",
       "o.y4m", 10},
      {"every frame, so the damaged one too", "VARKEL run -i dmg.y4m -o o.y4m" + reduce, 3, {"o.y4m 644"},
       damage10 + "10 output frames were written", "o.y4m", 10},
      {"damage counts the frames written", "VARKEL run -i dmg.y4m -o o.y4m --start 8" + reduce, 3, {"o.y4m 644"},
       damage10 + "2 output frames were written", "o.y4m", 2},
      {"damage before --end, from a pipe", "cat dmg.y4m | VARKEL run -o o.y4m --start 2 --end 12" + reduce, 3,
       {"o.y4m 644"}, damage10 + "8 output frames were written", "o.y4m", 8},
      {"damage after one frame written, from a pipe", "cat dmg.y4m | VARKEL run -o o.y4m --start 9" + reduce, 3,
       {"o.y4m 644"}, damage10 + "1 output frame was written", "o.y4m", 1},
      {"--frames ending before the damage", "VARKEL run -i dmg.y4m -o o.y4m --frames 6" + reduce, 0, {"o.y4m 644"}, "",
       "o.y4m", 6},
      {"--frames reaching past the damage", "VARKEL run -i dmg.y4m -o o.y4m --start 2 --frames 50" + reduce, 3,
       {"o.y4m 644"}, damage10 + "8 output frames were written", "o.y4m", 8},
      {"--frames reaching past the damage of a pipe", "cat dmg.y4m | VARKEL run -o o.y4m --frames 50" + reduce, 3,
       {"o.y4m 644"}, damage10 + "10 output frames were written", "o.y4m", 10},
      // Usage, said as varkel says it.
      {"an option before the command", "VARKEL -V", 2, {},
       "varkel: unknown option -V (before a command only --help and --version are understood; the commands are run, "
       "info, functions and demo)"},
      {"a long option before the command", "VARKEL --verbose run" + reduce, 2, {},
       "varkel: unknown option --verbose (before a command only --help and --version are understood; the commands "
       "are run, info, functions and demo)"},
      {"no script", "VARKEL run -i s16.y4m -o o.y4m", 2, {}, "varkel: SCRIPT is required"},
      {"a word after the script", "VARKEL run -i s16.y4m -o o.y4m" + reduce + " extra", 2, {},
       "varkel: the following argument was not expected: extra"},
      {"threads out of range", "VARKEL run -i s16.y4m -o o.y4m --threads 65" + reduce, 2, {},
       "varkel: --threads: must be from 1 to 64, given 65"},
      {"a CPU level there is not", "VARKEL run -i s16.y4m -o o.y4m --max-cpu mmx" + reduce, 2, {},
       "varkel: --max-cpu: must be one of " + own_levels + ", given mmx"},
      {"a CPU level of another processor", "VARKEL run -i s16.y4m -o o.y4m --max-cpu " + other_level + reduce, 2, {},
       "varkel: --max-cpu: " + other_level + " is a level of another kind of processor; this one has " + own_levels},
      {"progress and quiet", "VARKEL run -i s16.y4m -o o.y4m --progress --quiet" + reduce, 2, {},
       "varkel: --progress and --quiet ask for opposite things: give one"},
      // Arguments are counted as the script writes them, after the clip.
      {"an argument too many", "VARKEL run -i s16.y4m -o o.y4m 'VarkelReduceBy2At60(1, 2)'", 2, {},
       "varkel: column 1: VarkelReduceBy2At60 takes 1 argument (int), given 2"},
      {"an argument where none is taken", "VARKEL run -i s16.y4m -o o.y4m 'VarkelReduceBy2(1)'", 2, {},
       "varkel: column 1: VarkelReduceBy2 takes no arguments, given 1"},
      {"an argument missing", "VARKEL run -i s16.y4m -o o.y4m 'VarkelReduceBy2().VarkelReduceBy2At60'", 2, {},
       "varkel: column 19: VarkelReduceBy2At60(int) needs argument 1 (int)"},
      {"an argument of the wrong type", "VARKEL run -i s16.y4m -o o.y4m 'VarkelReduceBy2At60(true)'", 2, {},
       "varkel: column 1: VarkelReduceBy2At60(int): argument 1 must be int, given bool"},
      // Smaller things.
      {"a negative --start", "VARKEL run --start -1 -i s16.y4m" + reduce, 2, {},
       "varkel: --start: must be a frame number (0 or more), given -1"},
      {"a mistyped command", "VARKEL bogus", 2, {},
       "varkel: unknown command bogus (the commands are run, info, functions and demo)"},
      {"closed standard input", "VARKEL run -o o.y4m" + reduce + " <&-", 1, {},
       "varkel: cannot read input -: standard input is closed"},
      {"closed standard output", "VARKEL run -i s16.y4m" + reduce + " >&-", 1, {},
       "varkel: cannot write standard output: standard output is closed"},
      {"closed standard output for a listing", "VARKEL functions >&-", 1, {},
       "varkel: cannot write standard output: standard output is closed"},
      {"a listing to a full device", "VARKEL functions > /dev/full", 1, {},
       "varkel: cannot write standard output: No space left on device"},
      {"help to a full device", "VARKEL --help > /dev/full", 1, {},
       "varkel: cannot write standard output: No space left on device"},
      {"info of a damaged file", "VARKEL info -i dmg.y4m" + reduce + " > info.txt", 0, {"info.txt 644"},
       damage10.substr(0, damage10.size() - 2) + "; the frames counted are those before it"},
      {"a window that is not a byte count", "VARKEL_INPUT_WINDOW=12x VARKEL run -i s16.y4m -o o.y4m" + reduce, 0,
       {"o.y4m 644"},
       "varkel: warning: VARKEL_INPUT_WINDOW=12x is not a byte count from 1 to 1099511627776; the default of "
       "8388608 bytes is used",
       "o.y4m", 10},
      {"a window past any byte count", "VARKEL_INPUT_WINDOW=99999999999999999999 VARKEL info -i s16.y4m" + reduce +
           " > info.txt", 0, {"info.txt 644"},
       "varkel: warning: VARKEL_INPUT_WINDOW=99999999999999999999 is not a byte count from 1 to 1099511627776; the "
       "default of 8388608 bytes is used"},
      {"a script error", "VARKEL run -i s16.y4m -o o.y4m 'Foo()'", 2, {},
       "varkel: column 1: there is no function named Foo (varkel functions lists the functions)"},
      // Characters beyond ASCII are quoted whole; a byte that starts none
      // is named by its value.
      {"a script of a character beyond ASCII", "VARKEL run -i s16.y4m -o o.y4m 'é'", 2, {},
       "varkel: column 1: expected a function name, found 'é'"},
      {"a four-byte character after a call", "VARKEL run -i s16.y4m -o o.y4m 'VarkelReduceBy2 😀'", 2, {},
       "varkel: column 17: expected '.' or the end of the script, found '😀'"},
      {"a character cut short", "VARKEL run -i s16.y4m -o o.y4m \"$(printf 'VarkelReduceBy2(\\303')\"", 2, {},
       "varkel: column 17: expected an argument of VarkelReduceBy2 (a number, true, false or a quoted string), "
       "found byte 0xC3"},
      {"an odd field order value", "VARKEL run -i s16.y4m -o o.y4m 'VarkelReduceBy2At60(2)'", 0, {"o.y4m 644"},
       "varkel: warning: VarkelReduceBy2At60(2) shows the top field twice per source frame (1 puts the top field "
       "first, 0 the bottom field)",
       "o.y4m", 20},
      {"a demo the CPU cap refuses", "VARKEL demo --max-cpu none --out demo", 1, {},
       "varkel: VarkelReduceBy2 requires SSEMMX support; the functions need integer SSE or NEON: leave out --max-cpu "
       "none, or run on a processor that has them"},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Shell("umask 022; " + c.command);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(FilesWithModes(), c.files);
    const auto lines = run.ErrLines();
    EXPECT_EQ(lines.empty() ? std::string() : lines.front(), c.first_line);
    if (!c.first_line.empty() && c.first_line.rfind("--", 0) != 0 && c.status != 2) {
      EXPECT_EQ(lines.size(), 1u) << run.err;
    }
    if (c.output && c.frames < 0) {
      EXPECT_EQ(ReadFile(Path(c.output)), "");
    } else if (c.output) {
      EXPECT_EQ(FramesIn(c.output), c.frames);
    }
    for (const char* name : {"o.y4m", "real.y4m", "so", "made.y4m", "info.txt"}) std::filesystem::remove(Path(name));
    std::filesystem::remove_all(Path("d"));
  }
}

// Root may write any file, and so replaces a file of mode 0444 as the
// shell's > would; another user is refused before any work, and the file is
// left as it was. The run is made as nobody in a child of its own.
TEST_F(EdgesTest, AFileTheUserMayNotWriteIsRefused) {
  WriteFile(Path("o.y4m"), "read only");
  ::chmod(Path("o.y4m").c_str(), 0444);
  if (::geteuid() != 0) {
    const Outcome run = Varkel("run -i s16.y4m -o o.y4m VarkelReduceBy2");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "varkel: cannot write output o.y4m: Permission denied\n");
    EXPECT_EQ(ReadFile(Path("o.y4m")), "read only");
    return;
  }
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "there is no user nobody to run as";
  // The scratch folder and the inputs for nobody; the build tree must be
  // reachable by it too.
  ::chmod(dir_.c_str(), 0777);
  if (::access(VARKEL_EXE, X_OK) != 0) GTEST_SKIP() << "cannot run " << VARKEL_EXE;
  const std::string line = "cd " + Quote(dir_) + " && " + Launch(VARKEL_EXE) + " run --plugin " +
                           Quote(VARKEL_PLUGIN_PATH) + " -i s16.y4m -o o.y4m VarkelReduceBy2 2> err.txt";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(100);
    if (::access(VARKEL_EXE, X_OK) != 0 || ::access(VARKEL_PLUGIN_PATH, R_OK) != 0) ::_exit(101);
    ::execl("/bin/sh", "sh", "-c", line.c_str(), nullptr);
    ::_exit(102);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "cannot drop privileges to nobody";
  if (WEXITSTATUS(status) == 101) GTEST_SKIP() << "nobody cannot reach the build tree";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadFile(Path("err.txt")), "varkel: cannot write output o.y4m: Permission denied\n");
  EXPECT_EQ(ReadFile(Path("o.y4m")), "read only");
  struct stat info {};
  ::stat(Path("o.y4m").c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0444u);

  // Root is not refused, as with >; the file keeps its mode.
  const Outcome root = Varkel("run -i s16.y4m -o o.y4m VarkelReduceBy2");
  EXPECT_EQ(root.status, 0) << root.err;
  EXPECT_EQ(FramesIn("o.y4m"), 10);
  ::stat(Path("o.y4m").c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0444u);
}

// A file cut shorter while it is served: the run is held with its output
// pipe full, the file is cut, and the frames the file no longer holds are
// damage, reported as such after the frames before them. Large frames are
// mapped, small ones read; both are cut, with bare FRAME lines and with
// lines of parameters (which the run finds by their lines, not their size).
TEST_F(EdgesTest, AFileShrinkingWhileServedIsDamageAtThatFrame) {
  const struct {
    int width, height, frames, kept;
    bool parameters;
  } cases[] = {
      // Output of half height: the 8 MiB batch holds about 32 of these, and
      // the run stops well before the frame kept until the pipe is read.
      {720, 480, 100, 50, false},
      {64, 64, 6000, 4000, false},  // about 2700 to the batch
      {720, 480, 100, 50, true},
      {64, 64, 6000, 4000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.parameters ? " with parameters" : ""));
    const std::string bare = RandomY4m(c.frames, c.width, c.height, "F25:1 It");
    const size_t header = bare.find('\n') + 1, payload = size_t(c.width) * c.height * 3 / 2;
    // Each frame's line, and where the kept frames end.
    std::string stream = bare.substr(0, header);
    size_t kept_end = 0;
    for (int n = 0; n < c.frames; ++n) {
      if (n == c.kept) kept_end = stream.size();
      stream += (c.parameters ? "FRAME Ixyz X" + std::to_string(n) : std::string("FRAME")) + "\n" +
                bare.substr(header + size_t(n) * (6 + payload) + 6, payload);
    }
    WriteFile(Path("big.y4m"), stream);
    const size_t cut_at = kept_end + 1000;
    const std::string err = dir_ + ".err";
    FeedOptions options;
    options.stalled_output = true;
    Feeding run(dir_, {"run", "--threads", "1", "-i", "big.y4m", "VarkelSelectTopFields"}, err, options);
    // Held: the output pipe is full and nothing in the run moves.
    ASSERT_TRUE(run.WaitUntilOutputHeld()) << "the run never came to wait";
    std::filesystem::resize_file(Path("big.y4m"), cut_at);
    run.ReadOutput();
    const int status = run.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "wait status " << status;
    EXPECT_EQ(ReadFile(err), "varkel: warning: input damaged at input frame " + std::to_string(c.kept) + " (byte offset " +
                                 std::to_string(kept_end) +
                                 "): the input file shrank while it was served: it now ends at byte " +
                                 std::to_string(cut_at) + "; " + std::to_string(c.kept) +
                                 " output frames were written\n");
    std::filesystem::remove(err);
    WriteFile(Path("out.y4m"), run.output());
    EXPECT_EQ(FramesIn("out.y4m"), c.kept);
  }
}

// A module for another processor, which the loader calls missing, is
// named for what it is.
TEST_F(EdgesTest, AModuleForAnotherProcessorSaysSo) {
  std::string module = ReadFile(VARKEL_PLUGIN_PATH);
  ASSERT_GT(module.size(), 20u);
  const bool ours_x86_64 = uint8_t(module[18]) == 62 && module[19] == 0;
  module[18] = char(ours_x86_64 ? 183 : 62);
  module[19] = 0;
  WriteFile(Path("other.so"), module);
  const Outcome run = Varkel("functions --plugin other.so");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, std::string("varkel: cannot load plugin module ./other.so: not a loadable module (it is built for ") +
                         (ours_x86_64 ? "AArch64, and this program for x86-64" : "x86-64, and this program for AArch64") +
                         ")\n");
}

// On a terminal of the test's own: -o - writes the video to it, byte for
// byte, and a run reading y4m from one says it waits there unless --quiet.
TEST_F(EdgesTest, ATerminalTakesTheVideoWithDashOAndQuietRunsSayNothing) {
  const std::string video = Varkel("run -i s16.y4m VarkelReduceBy2").out;
  const TerminalRun shown = RunOnTerminal(OnTerminal::kOutput, {"run", "-i", "s16.y4m", "-o", "-", "VarkelReduceBy2"},
                                          "", true);
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.err, "");
  EXPECT_EQ(shown.shown.size(), video.size());
  EXPECT_TRUE(shown.shown == video) << "the terminal shows other bytes";

  const std::string note = "varkel: reading y4m from standard input, a terminal (Ctrl-D ends it)\n";
  const struct {
    std::vector<std::string> args;
    bool noted;
  } reading[] = {
      {{"run", "-o", "o.y4m", "VarkelReduceBy2"}, true},
      {{"run", "--quiet", "-o", "o.y4m", "VarkelReduceBy2"}, false},
      {{"run", "-i", "-", "--quiet", "-o", "o.y4m", "VarkelReduceBy2"}, false},
  };
  for (const auto& c : reading) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Ctrl-D at the start of a line: the end of the input.
    const TerminalRun run = RunOnTerminal(OnTerminal::kInput, c.args, "\x04");
    EXPECT_NE(run.status, -1) << "the run ended by a signal";
    EXPECT_EQ(run.err.find(note) != std::string::npos, c.noted) << run.err;
  }
}

// Video is not written to a terminal unless asked for with -o -, and a run
// reading a terminal says it waits for y4m there.
TEST_F(EdgesTest, ATerminalGetsNoVideoUnlessAskedFor) {
  if (std::system("command -v script >/dev/null") != 0) GTEST_SKIP() << "script(1) is needed for a terminal";
  const Outcome refused = Shell("script -qec \"VARKEL run -i s16.y4m VarkelReduceBy2\" /dev/null");
  EXPECT_EQ(refused.status, 2);
  EXPECT_THAT(refused.out, ::testing::HasSubstr("varkel: standard output is a terminal: redirect it, give -o FILE, "
                                                "or -o - to write the video there all the same"));
  const Outcome asked = Shell("script -qec \"VARKEL run -i s16.y4m -o - VarkelReduceBy2 | wc -c\" /dev/null");
  EXPECT_EQ(asked.status, 0) << asked.out;
  EXPECT_THAT(asked.out, ::testing::HasSubstr(std::to_string(Varkel("run -i s16.y4m VarkelReduceBy2").out.size())));
  const Outcome waiting = Shell("script -qec \"VARKEL run -o o.y4m VarkelReduceBy2\" /dev/null < /dev/null");
  EXPECT_THAT(waiting.out, ::testing::HasSubstr("varkel: reading y4m from standard input, a terminal (Ctrl-D ends it)"));
}

// Off a terminal --progress prints plain lines now and then: no carriage
// returns or escapes in a log file. The frames go in a few at a time, each
// few once the run has taken the last, until a line has been written (a
// second or so into the run, however fast the machine).
TEST_F(EdgesTest, ProgressOffATerminalIsPlainLines) {
  constexpr int kFrames = 3000;
  const std::string frames = RandomY4m(kFrames, 16, 16);
  const size_t header = frames.find('\n') + 1, record = 6 + 16 * 16 * 3 / 2;
  const std::string err = dir_ + ".err";
  Feeding run(dir_, {"run", "--progress", "--threads", "1", "-o", "o.y4m", "VarkelReduceBy2"}, err);
  run.Feed(frames.substr(0, header));
  constexpr int kStep = 8;
  int fed = 0;
  while (fed < kFrames && ReadFile(err).find('\n') == std::string::npos) {
    run.Feed(frames.substr(header + size_t(fed) * record, kStep * record));
    fed += kStep;
    ASSERT_TRUE(run.WaitUntilIdle()) << "the run never took frame " << fed - 1;
  }
  run.Feed(frames.substr(header + size_t(fed) * record));
  run.CloseFeed();
  const int status = run.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_EQ(FramesIn("o.y4m"), kFrames);
  const std::string log = ReadFile(err);
  std::filesystem::remove(err);
  EXPECT_EQ(log.find('\r'), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  std::vector<std::string> lines;
  for (size_t at = 0, next; (next = log.find('\n', at)) != std::string::npos; at = next + 1)
    lines.push_back(log.substr(at, next - at));
  // The log closes with the line a terminal is left with.
  ASSERT_GE(lines.size(), 2u) << "no progress line while " << fed << " frames went in a few at a time";
  EXPECT_THAT(lines.back(), MatchesRegex("varkel: 3000 frames in [0-9.]+ s: [0-9.]+ fps, [0-9.]+x real time"));
  lines.pop_back();
  for (const auto& line : lines) EXPECT_THAT(line, MatchesRegex("varkel: frame [0-9]+  .* fps  elapsed .*"));
}

// A reader that stops reading (ffmpeg told -frames, head, a player quit)
// ends the run with one line of how far it got and status 1, as ffmpeg and
// vspipe end theirs; --quiet leaves the line out. More than a pipe holds
// is written, so that the writer always meets the closed end.
TEST_F(EdgesTest, AReaderThatStopsReadingEndsTheRunWithOneLine) {
  WriteFile(Path("big.y4m"), RandomY4m(40, 256, 256));
  const std::string run = "VARKEL run -i big.y4m VarkelSelectTopFields";
  const std::string said = "varkel: the reader of (standard output|fifo) stopped reading; (no output frame was|1 output "
                           "frame was|\\d+ output frames were) written\n";
  const struct {
    const char* name;
    std::string line;
    const char* err;  // a regular expression
  } cases[] = {
      {"a reader of the header alone", run + " | head -c 10 > /dev/null; exit ${PIPESTATUS[0]}", said.c_str()},
      {"a reader of a few frames", run + " | head -c 200000 > /dev/null; exit ${PIPESTATUS[0]}", said.c_str()},
      {"a reader of a FIFO", "mkfifo fifo && { head -c 100 fifo > /dev/null & " + run + " -o fifo; }; s=$?; wait; exit $s",
       said.c_str()},
      {"a quiet run", run + " --quiet | head -c 10 > /dev/null; exit ${PIPESTATUS[0]}", ""},
  };
  for (const auto& c : cases) {
    for (const char* threads : {" --threads 1", " --threads 4"}) {
      SCOPED_TRACE(std::string(c.name) + "," + threads);
      std::string line = c.line;
      line.insert(line.find("VarkelSelectTopFields"), std::string(threads + 1) + " ");
      const Outcome outcome = Shell(line);
      EXPECT_EQ(outcome.status, 1);
      EXPECT_THAT(outcome.err, FullyMatches(c.err));
      std::filesystem::remove(Path("fifo"));
    }
  }
}

}  // namespace
}  // namespace varkel::test
