// Outputs as users meet them: shared and sticky folders, folders they
// cannot write, append-only files and folders, long names, another user's
// file, the umask; and the limits a shell sets (ulimit). Whatever `>`
// would write is written, what it would refuse is refused before any work,
// and no run ends after its work with nothing, or leaves a temporary.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/cli/cli_fixture.h"

extern char** environ;

namespace varkel::test {
namespace {

// Whether the build is sanitized (the address and undefined-behaviour
// sanitizers go together in this project's sanitized build).
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

std::string OwnerName(uid_t uid, gid_t gid) {
  const passwd* user = ::getpwuid(uid);
  const group* team = ::getgrgid(gid);
  return (user ? std::string(user->pw_name) : std::to_string(uid)) + ":" +
         (team ? std::string(team->gr_name) : std::to_string(gid));
}

class OutputsTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    ::chmod(dir_.c_str(), 0755);
    WriteFile(Path("in.y4m"), RandomY4m(10, 32, 32));
    ::chmod(Path("in.y4m").c_str(), 0644);
  }
  void TearDown() override {
    // Append-only and immutable files cannot be removed.
    Clear();
    if (!programs_.empty()) std::filesystem::remove_all(programs_);
    CliTest::TearDown();
  }
  void Clear() {
    [[maybe_unused]] const int ignored = std::system(("chattr -R -a -i " + Quote(dir_) + " 2>/dev/null").c_str());
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      if (entry.path().filename() != "in.y4m") std::filesystem::remove_all(entry.path());
  }

  // varkel and its module where any user may run them: the build tree may
  // lie in a folder that only its owner can enter (a CI checkout in a
  // private temporary folder, say). Beside the scratch folder, which
  // nobody reaches too.
  std::string ProgramForAnyone() {
    if (programs_.empty()) {
      programs_ = dir_ + ".bin";
      std::filesystem::create_directory(programs_);
      ::chmod(programs_.c_str(), 0755);
      for (const std::string& file : {std::string(VARKEL_EXE), std::string(VARKEL_PLUGIN_PATH)}) {
        const auto copy = std::filesystem::path(programs_) / std::filesystem::path(file).filename();
        std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
        ::chmod(copy.c_str(), 0755);
      }
    }
    return (std::filesystem::path(programs_) / std::filesystem::path(VARKEL_EXE).filename()).string();
  }

  // `varkel ARGS` as `user` (nobody, or ourselves when null) under `mask`.
  Outcome RunAs(const passwd* user, mode_t mask, const std::vector<std::string>& args, bool named) {
    std::vector<std::string> words = LaunchWords(user ? ProgramForAnyone() : std::string(VARKEL_EXE));
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    if (named) env_text.emplace_back("VARKEL_NO_TMPFILE=1");
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string err = dir_ + ".err";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::umask(mask);
      if (user && (::setgroups(0, nullptr) != 0 || ::setgid(user->pw_gid) != 0 || ::setuid(user->pw_uid) != 0))
        ::_exit(100);
      const int null = ::open("/dev/null", O_RDWR);
      const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(err_fd, 2);
      if (::chdir(dir_.c_str()) != 0) ::_exit(101);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(102);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Outcome outcome;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.err = ReadFile(err);
    std::filesystem::remove(err);
    return outcome;
  }

  // Everything but the input: "name mode owner:group", folders with a
  // slash and followed by their files.
  std::vector<std::string> Listing() const {
    std::vector<std::string> found;
    for (auto it = std::filesystem::recursive_directory_iterator(dir_);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      // Lexically: a link is listed as itself, not as what it points to.
      std::string name = it->path().lexically_relative(dir_).string();
      if (name == "in.y4m") continue;
      struct stat info {};
      ::lstat(it->path().c_str(), &info);
      if (S_ISDIR(info.st_mode)) name += '/';
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", unsigned(info.st_mode & 07777));
      found.push_back(name + " " + mode + " " + OwnerName(info.st_uid, info.st_gid));
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  void MakeFolder(const std::string& name, mode_t mode, uid_t uid = 0, gid_t gid = 0) const {
    std::filesystem::create_directory(Path(name));
    ::chown(Path(name).c_str(), uid, gid);
    ::chmod(Path(name).c_str(), mode);
  }
  void MakeFile(const std::string& name, mode_t mode, uid_t uid = 0, gid_t gid = 0) const {
    WriteFile(Path(name), "an earlier file");
    ::chown(Path(name).c_str(), uid, gid);
    ::chmod(Path(name).c_str(), mode);
  }
  bool Chattr(const std::string& flags, const std::string& name) const {
    return std::system(("chattr " + flags + " " + Quote(Path(name)) + " 2>/dev/null").c_str()) == 0;
  }

  std::string programs_;  // where ProgramForAnyone put its copies
};

// One case per kind of output; each runs with the unnamed file and with the
// named temporary. The listing after the run shows every file's mode and
// owner, and that nothing was left beside the output.
TEST_F(OutputsTest, OutputsAReplacementCannotTakeAreWrittenAsTheShellWouldOrRefusedFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "the cases need files of other users: run as root";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "there is no user nobody to run as";
  const uid_t nu = nobody->pw_uid;
  const gid_t ng = nobody->pw_gid;
  const std::string nobody_group = OwnerName(0, ng).substr(5);  // "root:GROUP"
  const std::string long_name = [] {
    std::string name;
    for (int i = 0; i < 81; ++i) name += "\xe3\x81\x82";  // 243 bytes of a CJK script
    return name + ".y4m";
  }();
  // ASCII names as long as a name may be, and just past the room the
  // hidden temporary's name leaves for them.
  const std::string ascii_242 = std::string(238, 'a') + ".y4m", ascii_255 = std::string(251, 'b') + ".y4m";
  const auto in_place = [](const std::string& output, const std::string& why) {
    return "varkel: warning: " + output + " is written in place, as the shell's > writes it, since " + why +
           "; a run that fails or is interrupted leaves it incomplete\n";
  };
  struct Case {
    std::string name;
    std::function<bool()> setup;  // false: the file system refuses it
    bool as_nobody;
    mode_t umask;
    std::string output;
    int status;
    std::string err;
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {
      {"a 1777 folder and another user's 0666 file",
       [&] { MakeFolder("share", 01777); MakeFile("share/ep01.y4m", 0666); return true; }, true, 022,
       "share/ep01.y4m", 0,
       in_place("share/ep01.y4m", "the sticky bit of its folder keeps another user's file from being replaced"),
       {"share/ 1777 root:root", "share/ep01.y4m 0666 root:root"}},
      {"a drwxrwsr-t group folder and a 0664 file of another member",
       [&] { MakeFolder("share", 03775, 0, ng); MakeFile("share/ep01.y4m", 0664, 0, ng); return true; }, true, 002,
       "share/ep01.y4m", 0,
       in_place("share/ep01.y4m", "the sticky bit of its folder keeps another user's file from being replaced"),
       {"share/ 3775 root:" + nobody_group, "share/ep01.y4m 0664 root:" + nobody_group}},
      // The sticky bit lets a user replace a file of their own, or any
      // file in a folder of their own (where the owner is then what keeps
      // it in place).
      {"one's own 0644 file in a root's 1777 folder",
       [&] { MakeFolder("share", 01777); MakeFile("share/mine.y4m", 0644, nu, ng); return true; }, true, 022,
       "share/mine.y4m", 0, "", {"share/ 1777 root:root", "share/mine.y4m 0644 " + OwnerName(nu, ng)}},
      {"another user's 0666 file in one's own 1777 folder",
       [&] { MakeFolder("share", 01777, nu, ng); MakeFile("share/ep01.y4m", 0666); return true; }, true, 022,
       "share/ep01.y4m", 0, in_place("share/ep01.y4m", "it belongs to another user, and a new file would not"),
       {"share/ 1777 " + OwnerName(nu, ng), "share/ep01.y4m 0666 root:root"}},
      {"another user's 0666 file in a folder anyone may write",
       [&] { MakeFolder("open", 0777); MakeFile("open/o.y4m", 0666); return true; }, true, 022, "open/o.y4m", 0,
       in_place("open/o.y4m", "it belongs to another user, and a new file would not"),
       {"open/ 0777 root:root", "open/o.y4m 0666 root:root"}},
      {"a 0666 file in a folder the user cannot write",
       [&] { MakeFolder("ro", 0755); MakeFile("ro/o.y4m", 0666); return true; }, true, 022, "ro/o.y4m", 0,
       in_place("ro/o.y4m", "its folder is not writable"), {"ro/ 0755 root:root", "ro/o.y4m 0666 root:root"}},
      {"a new file in a folder the user cannot write", [&] { MakeFolder("ro", 0755); return true; }, true, 022,
       "ro/new.y4m", 1, "varkel: cannot create output ro/new.y4m: Permission denied\n", {"ro/ 0755 root:root"}},
      {"a name of 247 bytes", [] { return true; }, false, 022, long_name, 0, "", {long_name + " 0644 root:root"}},
      {"an ASCII name of 242 bytes", [] { return true; }, false, 022, ascii_242, 0, "", {ascii_242 + " 0644 root:root"}},
      {"an ASCII name of 255 bytes", [] { return true; }, false, 022, ascii_255, 0, "", {ascii_255 + " 0644 root:root"}},
      {"an ASCII name of 255 bytes over a file", [&] { MakeFile(ascii_255, 0644); return true; }, false, 022,
       ascii_255, 0, "", {ascii_255 + " 0644 root:root"}},
      {"an append-only file", [&] { MakeFile("a.y4m", 0644); return Chattr("+a", "a.y4m"); }, false, 022, "a.y4m", 1,
       "varkel: cannot write output a.y4m: Operation not permitted (the file is append-only)\n",
       {"a.y4m 0644 root:root"}},
      {"an immutable file", [&] { MakeFile("a.y4m", 0644); return Chattr("+i", "a.y4m"); }, false, 022, "a.y4m", 1,
       "varkel: cannot write output a.y4m: Operation not permitted (the file is immutable)\n",
       {"a.y4m 0644 root:root"}},
      {"a file in an append-only folder",
       [&] { MakeFolder("ap", 0755); MakeFile("ap/o.y4m", 0644); return Chattr("+a", "ap"); }, false, 022,
       "ap/o.y4m", 0, in_place("ap/o.y4m", "its folder is append-only"), {"ap/ 0755 root:root", "ap/o.y4m 0644 root:root"}},
      {"a new file in an append-only folder", [&] { MakeFolder("ap", 0755); return Chattr("+a", "ap"); }, false, 022,
       "ap/new.y4m", 0, in_place("ap/new.y4m", "its folder is append-only"),
       {"ap/ 0755 root:root", "ap/new.y4m 0644 root:root"}},
      // Root keeps the owner, the group and the mode, as > does.
      {"root over another user's 0640 file", [&] { MakeFile("o.y4m", 0640, nu, ng); return true; }, false, 022,
       "o.y4m", 0, "", {"o.y4m 0640 " + OwnerName(nu, ng)}},
      {"root over a setgid 02755 file of another user",
       [&] { MakeFile("o.y4m", 02755, nu, ng); return true; }, false, 022, "o.y4m", 0, "",
       {"o.y4m 2755 " + OwnerName(nu, ng)}},
      // The umask strips nothing from a file that is there, and gives a new
      // file what > gives it.
      {"a 0666 file under umask 022", [&] { MakeFile("o.y4m", 0666); return true; }, false, 022, "o.y4m", 0, "",
       {"o.y4m 0666 root:root"}},
      {"a new file under umask 022", [] { return true; }, false, 022, "o.y4m", 0, "", {"o.y4m 0644 root:root"}},
      {"a new file under umask 077", [] { return true; }, false, 077, "o.y4m", 0, "", {"o.y4m 0600 root:root"}},
      {"a new file under umask 0", [] { return true; }, false, 0, "o.y4m", 0, "", {"o.y4m 0666 root:root"}},
  };
  for (const Case& c : cases) {
    for (const bool named : {false, true}) {
      SCOPED_TRACE(c.name + (named ? ", named temporary" : ", unnamed file"));
      Clear();
      if (!c.setup()) {
        std::printf("skipped %s: the file system refuses it\n", c.name.c_str());
        continue;
      }
      struct stat before {};
      const bool existed = ::stat(Path(c.output).c_str(), &before) == 0;
      const Outcome run = RunAs(c.as_nobody ? nobody : nullptr, c.umask,
                                {"run", "-i", "in.y4m", "-o", c.output, "VarkelReduceBy2()"}, named);
      ASSERT_NE(run.status, 100) << "cannot become nobody";
      ASSERT_NE(run.status, 102) << "nobody cannot run " << ProgramForAnyone();
      EXPECT_EQ(run.status, c.status);
      EXPECT_EQ(run.err, c.err);
      EXPECT_EQ(Listing(), c.after);
      // A file written in place keeps its inode; a replaced one gets a new one.
      struct stat after {};
      if (existed && c.status == 0 && ::stat(Path(c.output).c_str(), &after) == 0) {
        EXPECT_EQ(after.st_ino == before.st_ino, c.err.find("is written in place") != std::string::npos)
            << "inode " << before.st_ino << " before, " << after.st_ino << " after";
      }
      if (c.status == 0) {
        EXPECT_EQ(ReadY4mFrames(Path(c.output)).size(), 10u);
      } else if (!c.after.empty() && c.after.back().find('/') == std::string::npos) {
        EXPECT_EQ(ReadFile(Path(c.output)), "an earlier file");
      }
    }
  }
}

// The input as the output where the output would be written in place (an
// append-only folder) or through standard output: refused all the same,
// before the in-place warning, and the input keeps every byte.
TEST_F(OutputsTest, AnOutputThatIsTheInputIsRefusedWhereItWouldBeWrittenInPlace) {
  MakeFolder("ap", 0755);
  WriteFile(Path("ap/a.y4m"), RandomY4m(4, 16, 16));
  const std::string source = ReadFile(Path("ap/a.y4m"));
  const std::string refusal = ": writing it would destroy the input; give another output\n";
  const bool append_only = Chattr("+a", "ap");
  const struct {
    std::string line;
    std::string err;
  } cases[] = {
      {"VARKEL run -i ap/a.y4m -o ap/a.y4m VarkelReduceBy2", "varkel: -o ap/a.y4m is the same file as -i ap/a.y4m" + refusal},
      {"VARKEL run -o ap/a.y4m VarkelReduceBy2 < ap/a.y4m", "varkel: -o ap/a.y4m is the same file as standard input" + refusal},
      {"VARKEL run -i ap/a.y4m VarkelReduceBy2 >> ap/a.y4m", "varkel: standard output is the same file as -i ap/a.y4m" + refusal},
  };
  if (!append_only) std::printf("the file system takes no append-only folder: the cases run in a plain one\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Outcome run = Shell(c.line);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, c.err);
    EXPECT_TRUE(ReadFile(Path("ap/a.y4m")) == source) << "the input changed";
  }
}

// A media file given as input is refused before an output written in
// place (here in an append-only folder) is opened, and so emptied.
TEST_F(OutputsTest, AMediaInputLeavesAnOutputWrittenInPlaceAsItWas) {
  MakeFolder("ap", 0755);
  MakeFile("ap/o.y4m", 0644);
  if (!Chattr("+a", "ap")) GTEST_SKIP() << "the file system takes no append-only folder";
  WriteFile(Path("take.mp4"), std::string("\0\0\0\x20" "ftypisom\0\0\x02\0" "isomiso2avc1mp41", 32) + std::string(64, '\0'));
  const Outcome run = Shell("VARKEL run -i take.mp4 -o ap/o.y4m VarkelReduceBy2");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "varkel: take.mp4 is an MP4 file, and varkel reads only y4m; let ffmpeg decode it: ffmpeg -i "
                     "take.mp4 -f yuv4mpegpipe - | varkel run -o ap/o.y4m VarkelReduceBy2 (with -strict -1 before -f "
                     "for video deeper than 8 bits)\n");
  EXPECT_EQ(ReadFile(Path("ap/o.y4m")), "an earlier file");
}

// The outcome of the shell's `>` at `output` ("written", or its reason),
// and what it wrote into `target`, put back as it was afterwards.
std::string WhatTheShellsRedirectionDoes(const std::string& dir, const std::string& output, const std::string& target) {
  const std::string before = ReadWholeFile(target);
  const std::string err = dir + ".redirection";
  const std::string line = "cd " + Quote(dir) + " && ( : > " + Quote(output) + " ) 2> " + Quote(err);
  const int status = std::system(("bash -c " + Quote(line)).c_str());
  std::string outcome = status == 0 ? std::string("written") : ReadWholeFile(err);
  std::filesystem::remove(err);
  if (status == 0 && ReadWholeFile(target) != before) {
    outcome += " into the target";
    std::ofstream(target, std::ios::binary) << before;
  }
  return outcome;
}

// A link another user planted in a sticky folder anyone may write, named as
// root's output and pointing at root's own file: varkel follows it where
// the shell's `>` follows it on this machine (fs.protected_symlinks 0: the
// target is written, the link kept) and refuses it, with the shell's
// reason, where `>` refuses (fs.protected_symlinks 1). Either way nothing
// else is touched.
TEST_F(OutputsTest, APlantedLinkIsFollowedOnlyWhereTheShellWouldFollowIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "the link must be another user's: run as root";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "there is no user nobody to plant the link";
  for (const std::string& target : {std::string("mine.y4m"), std::string("missing.y4m")}) {
    SCOPED_TRACE("a link to " + target);
    Clear();
    MakeFolder("shared", 01777);
    MakeFile("mine.y4m", 0644);
    std::filesystem::create_symlink("../" + target, Path("shared/out.y4m"));
    ASSERT_EQ(::lchown(Path("shared/out.y4m").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const std::string shell = WhatTheShellsRedirectionDoes(dir_, "shared/out.y4m", Path("mine.y4m"));
    std::filesystem::remove(Path("missing.y4m"));
    std::printf("the shell's > at a planted link to %s: %s\n", target.c_str(), shell.c_str());
    const Outcome run = Shell("VARKEL run -i in.y4m -o shared/out.y4m VarkelReduceBy2");
    if (shell.starts_with("written")) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(ReadY4mFrames(Path(target)).size(), 10u);
    } else {
      // bash says "bash: line 1: shared/out.y4m: Permission denied".
      const std::string reason = shell.substr(shell.rfind(": ") + 2);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "varkel: cannot write output shared/out.y4m: " + reason);
      EXPECT_EQ(ReadFile(Path("mine.y4m")), "an earlier file");
      EXPECT_FALSE(std::filesystem::exists(Path("missing.y4m")));
    }
    EXPECT_TRUE(std::filesystem::is_symlink(Path("shared/out.y4m"))) << "the link was replaced";
    std::vector<std::string> expected = {"mine.y4m 0644 root:root", "shared/ 1777 root:root",
                                         "shared/out.y4m 0777 " + OwnerName(nobody->pw_uid, nobody->pw_gid)};
    if (target == "missing.y4m" && shell.starts_with("written")) expected.insert(expected.begin() + 1, "missing.y4m 0644 root:root");
    EXPECT_EQ(Listing(), expected);
  }
}

// Names the file system cannot take are refused before any work, as `>`
// refuses them and with its reason, rather than after every frame.
TEST_F(OutputsTest, NamesTheFileSystemCannotTakeAreRefusedBeforeAnyWork) {
  const std::string name_256 = std::string(252, 'n') + ".y4m";
  const struct {
    const char* name;
    std::string output;
  } cases[] = {
      {"a name of 256 bytes", name_256},
      {"a folder's name of 256 bytes", name_256 + "/out.y4m"},
      {"a name of 256 bytes in a folder", "sub/" + name_256},
      {"a name below a file", "in.y4m/out.y4m"},
  };
  MakeFolder("sub", 0755);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shell = WhatTheShellsRedirectionDoes(dir_, c.output, Path("in.y4m"));
    ASSERT_NE(shell, "written") << "the file system takes " << c.output;
    const std::string reason = shell.substr(shell.rfind(": ") + 2);
    const Outcome run = Shell("VARKEL run --progress -i in.y4m -o " + Quote(c.output) + " VarkelReduceBy2");
    EXPECT_EQ(run.status, 1);
    // No progress line: the run stopped before its first frame.
    EXPECT_EQ(run.err, "varkel: cannot create output " + c.output + ": " + reason);
    EXPECT_EQ(Listing(), std::vector<std::string>{"sub/ 0755 root:root"});
  }
}

// The limits a shell sets: a run over one ends with a message that names
// it, status 1, and nothing left; under a generous one it just works.
TEST_F(OutputsTest, LimitsEndTheRunWithAMessageAndLeaveNothing) {
  WriteFile(Path("big.y4m"), RandomY4m(40, 256, 256));
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary" : "unnamed file");
    const std::string env = named ? "VARKEL_NO_TMPFILE=1 " : "";
    // 100 KiB of the 1.5 MB the run writes.
    const Outcome run = Shell("ulimit -f 100; " + env + "VARKEL run -i big.y4m -o lim.y4m VarkelReduceBy2");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "varkel: cannot write lim.y4m: File too large\n");
    EXPECT_EQ(Files(), (std::vector<std::string>{"big.y4m", "in.y4m"}));
  }
  // Too few descriptors or too little memory: every limit either lets the
  // run through or stops it with one line of varkel's own. The emulator of
  // a cross build and the sanitizers need more of both than these leave.
  if (std::string(VARKEL_EXE_LAUNCHER).empty() && !kSanitized) {
    std::vector<std::string> limits;
    for (int n = 4; n <= 12; ++n) limits.push_back("ulimit -n " + std::to_string(n));
    for (int kib : {30000, 60000, 120000, 250000, 500000}) limits.push_back("ulimit -v " + std::to_string(kib));
    for (const std::string& limit : limits) {
      for (const char* threads : {"1", "8"}) {
        SCOPED_TRACE(limit + ", " + threads + " threads");
        const Outcome run =
            Shell(limit + "; VARKEL run --threads " + std::string(threads) + " -i big.y4m -o lim.y4m VarkelReduceBy2");
        // Too few descriptors for the loader to start varkel at all.
        if (run.status == 127 && run.err.find("error while loading shared libraries") != std::string::npos) continue;
        if (run.status == 0) {
          EXPECT_EQ(ReadY4mFrames(Path("lim.y4m")).size(), 40u);
          std::filesystem::remove(Path("lim.y4m"));
          continue;
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.ErrLines().size(), 1u) << run.err;
        EXPECT_THAT(run.err, ::testing::StartsWith("varkel: "));
        EXPECT_EQ(Files(), (std::vector<std::string>{"big.y4m", "in.y4m"}));
      }
    }
  }
}

// Under a file size limit of 0 with standard error a file, the warning
// cannot be written; the run goes on all the same, with the video on a
// pipe the limit does not touch. The reader outside the limit takes the
// video and then the run's status.
TEST_F(OutputsTest, AWarningStandardErrorCannotTakeDoesNotEndTheRun) {
  const Outcome unlimited = Shell("VARKEL run -i in.y4m -o - 'VarkelReduceBy2At60(0)' 2>err.txt > video.y4m");
  ASSERT_EQ(unlimited.status, 0);
  ASSERT_THAT(ReadFile(Path("err.txt")), ::testing::HasSubstr("varkel: warning: the input is top field first"));
  const Outcome limited = Shell("( ulimit -f 0; VARKEL run -i in.y4m -o - 'VarkelReduceBy2At60(0)' 2>err.txt; "
                                "echo \"status $?\" ) | cat > out.bin");
  EXPECT_EQ(limited.status, 0) << limited.err;
  const std::string out = ReadFile(Path("out.bin")), video = ReadFile(Path("video.y4m"));
  EXPECT_EQ(out.substr(std::min(out.size(), video.size())), "status 0\n");
  EXPECT_TRUE(out.compare(0, video.size(), video) == 0) << "the video differs";
  EXPECT_EQ(ReadFile(Path("err.txt")), "");
}

}  // namespace
}  // namespace varkel::test
