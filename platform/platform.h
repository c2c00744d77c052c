// What Varkel asks of the operating system. Everything above this header is
// the same on every platform; posix/ and windows/ each implement it, a
// source per topic, and the build compiles exactly one of the two folders. Errors cross this line as
// text in the platform's own words, so callers print the same messages
// everywhere.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varkel::platform {

// ---------------------------------------------------------------------------
// Errors.

// A system call that failed: what() is the system's reason, such as "No
// such file or directory", for the caller to put after its own context.
class Error : public std::runtime_error {
 public:
  // Only the failures callers treat differently have a kind of their own.
  enum class Kind { kOther, kNotFound, kBrokenPipe, kUnsupported };
  Error(Kind kind, const std::string& reason) : std::runtime_error(reason), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Raised by a blocking read or write (and by CheckInterrupt) once an
// interrupt has arrived, so that a run stops within a frame or two.
class Interrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "interrupted"; }
};

// ---------------------------------------------------------------------------
// Loadable modules.

// A module loaded from exactly the file named: a bare name never sends the
// loader searching a library path for some other file of that name.
class LoadedModule {
 public:
  // An empty handle and the loader's reason in `error` when the file cannot
  // be loaded as a module.
  static LoadedModule Open(const std::string& path, std::string& error);

  LoadedModule() = default;
  LoadedModule(LoadedModule&& other) noexcept;
  LoadedModule& operator=(LoadedModule&& other) noexcept;
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
  ~LoadedModule();

  explicit operator bool() const { return handle_ != nullptr; }
  // The address of an exported symbol, under the name the module's export
  // table gives it; null when there is none.
  void* Symbol(const char* name) const;

 private:
  explicit LoadedModule(void* handle) : handle_(handle) {}
  void Unload() noexcept;  // each platform's own call
  void* handle_ = nullptr;
};

// The name under which a module exports an extern "C" stdcall function
// whose arguments take `argument_bytes`: decorated ("_NAME@8") on 32-bit
// Windows, `name` itself elsewhere.
std::string StdcallExportName(const std::string& name, int argument_bytes);

// The file name a module of ours has on this platform ("NAME.so", "NAME.dll").
std::string ModuleFileName(const std::string& name);

// The running executable's full path; empty when the system cannot say.
std::string ExecutablePath();

// ---------------------------------------------------------------------------
// Terminals and standard streams.

enum class StandardStream { kInput, kOutput, kError };

// Whether the stream is an interactive terminal (a console on Windows).
bool IsTerminal(StandardStream stream);

// Standard input and output carry video: no newline translation (Windows
// opens them in text mode). Call once, first thing.
void UseBinaryStandardStreams();

// A standard stream the parent left closed is held by a placeholder, so that
// no file opened later takes its place and is read or written as that
// stream; File::Standard still reports it closed. Call once, first thing.
void ReserveStandardStreams();

// The program's arguments in UTF-8, whatever language they are in (on
// Windows from the wide command line; `argv` there is in the ANSI code
// page).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// An environment variable's value in UTF-8; empty when it is not set.
std::string EnvironmentVariable(const char* name);

// Paths cross std::filesystem as UTF-8 on every platform (a plain
// std::string would be read in the ANSI code page on Windows).
inline std::filesystem::path Utf8Path(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}
inline std::string Utf8String(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// ---------------------------------------------------------------------------
// Commands and names shown to users.

// `word` as one word of a command the user can paste into the shell they
// type commands in: bare where it needs no quoting, else in POSIX single
// quotes (sh, bash, zsh), or on Windows in double quotes, which cmd and
// PowerShell read alike. Where no quoting gives the word back as it is,
// `stand_in` (such as "OUTPUT") takes its place, for the user to fill in:
// control characters, which must not reach the terminal raw, and on
// Windows the characters one of its shells expands between double quotes
// (% $ ` " !). A path beginning with '-' (but "-", standard input or
// output) gains "./" so that no program reads it as an option.
std::string ShellWord(std::string_view word, std::string_view stand_in);
std::string ShellPath(std::string_view path, std::string_view stand_in);

// `name` (a file name, say) for a message on a terminal: control
// characters and bytes that are not UTF-8 escaped as \xNN, so that a
// name cannot move the cursor, recolour the screen or retitle the window.
std::string PrintableName(std::string_view name);

// ---------------------------------------------------------------------------
// Files, pipes and devices.

// What a path or an open file is. Pipes include FIFOs and sockets; devices
// are everything else that is not a regular file (/dev/null, NUL, ...).
enum class FileKind { kMissing, kRegular, kDirectory, kPipe, kTerminal, kDevice };

// The kind of what `path` names, links followed; kMissing when nothing is
// there (or a link points nowhere).
FileKind KindOfPath(const std::string& path);

// Which file a regular file is, whatever name or link reaches it: device
// and inode on POSIX, volume serial number and file index on Windows.
struct FileIdentity {
  uint64_t volume = 0, file = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file `path` names, links followed; nullopt
// for anything else (nothing there, a pipe, a device, a folder).
std::optional<FileIdentity> RegularFileIdentity(const std::string& path);

// Where an output named `path` goes, resolved by the system as it resolves
// the name when the shell's `>` opens it for the user, so that a link is
// followed exactly where `>` would follow it and refused where `>` would
// refuse it (a link another user planted in a sticky folder, where
// fs.protected_symlinks says so).
struct OutputPlace {
  FileKind kind = FileKind::kMissing;  // of what is there, links followed
  // The file a replacement takes the place of: the link's target, or the
  // name itself when it is no link.
  std::string path;
  bool name_taken = false;  // something, a dangling link maybe, has that name
};

// Raises Error with the reason `>` would give where it could not open the
// name at all: "Permission denied" (a folder the user may not search, a
// protected link), "File name too long", "Not a directory", a loop of links.
OutputPlace ResolveOutputPlace(const std::string& path);

// `path` with the symbolic link it names followed, and the link that one
// names, and so on, so that replacing the result replaces what the link
// points to and keeps the link. A path that names no link comes back
// unchanged; a dangling link gives the missing file it points to. Raises
// Error for loops.
std::string FollowLinks(const std::string& path);

// Why the user running us may not write `path` (an existing file), as the
// shell's `>` would decide it ("Permission denied", "Read-only file
// system"); empty when the user may.
std::string WhyUserMayNotWrite(const std::string& path);

// Why a replacement (below) cannot take the place of `target` (a regular
// file or nothing, links followed) as the shell's `>` would write it: a
// folder whose sticky bit keeps another user's file, a folder the user
// cannot write, an append-only folder, a file whose owner a new file could
// not keep. Empty when it can. Raises Error, with the system's reason,
// where not even `>` could write the target (an append-only or immutable
// file).
std::string WhyNotReplaceable(const std::string& target);

// A piece of a gather write.
struct ByteSpan {
  const void* data = nullptr;
  size_t size = 0;
};

// An open file, pipe or device. Owns its handle, except for the standard
// streams, which stay open when it goes.
class File {
 public:
  // Raises Error (kNotFound when there is no such file).
  static File OpenForReading(const std::string& path);
  // An existing file that is not replaced but written directly: a FIFO, a
  // device, a terminal. Never creates or truncates anything.
  static File OpenForWriting(const std::string& path);
  // A regular file written in place, as the shell's `>` opens it: created
  // when missing, emptied when there.
  static File OpenForOverwriting(const std::string& path);
  // The process's standard input or output, not owned.
  static File Standard(StandardStream stream);

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  explicit operator bool() const { return handle_ != kNoHandle; }
  FileKind kind() const;
  // What RegularFileIdentity gives for the file open here.
  std::optional<FileIdentity> identity() const;
  // The current size of a regular file, asked anew each time (a file may
  // shrink while it is read).
  int64_t Size() const;
  // Where reading continues in a regular file (standard input redirected
  // from a file may start part-way); -1 for pipes and devices.
  int64_t Position() const;

  // Some bytes, at least one, blocking until they arrive; 0 at the end.
  // Raises Interrupted when an interrupt arrives while it waits.
  size_t Read(void* dst, size_t size);
  // Fills dst unless the input ends first; returns the bytes read.
  size_t ReadFully(void* dst, size_t size);
  // Up to `size` bytes at `offset` of a regular file, without moving the
  // position; fewer only at the end of the file. Safe from any thread.
  size_t ReadAt(int64_t offset, void* dst, size_t size) const;

  // Writes every piece, in order, with as few system calls as the system
  // allows. Raises Error (kBrokenPipe when the reader has gone) and
  // Interrupted.
  void WriteAll(std::span<const ByteSpan> pieces);
  void WriteAll(const void* data, size_t size);

  // A pipe's buffer as large as the system lets us make it, so that each
  // read or write moves more at once; nothing for other kinds of file.
  void EnlargePipeBuffer();

  // Closes an owned handle, raising Error when the system reports that
  // written data was lost.
  void Close();

 private:
  friend class MappedRegion;
  friend class Replacement;
  static constexpr intptr_t kNoHandle = -1;
  File(intptr_t handle, bool owned) : handle_(handle), owned_(owned) {}
  // Closes the handle if it is ours; each platform's own call.
  void CloseIfOwned() noexcept;
  static Error StandardStreamClosed(StandardStream stream);

  intptr_t handle_ = kNoHandle;  // a descriptor on POSIX, a HANDLE on Windows
  bool owned_ = false;
};

// Bytes [offset, offset + size) of a regular file, mapped read only. The
// offset need not be aligned; the region keeps what it needs alive, so it
// may outlive its File.
class MappedRegion {
 public:
  // Raises Error. With `lost`, a page the file no longer holds (it shrank
  // after the mapping was made) reads as zeros instead of ending the
  // process (SIGBUS), and *lost is set: what was read from the region since
  // it was last checked cannot be trusted. *lost must outlive the region.
  // (Windows refuses to cut a mapped file shorter, so there nothing is lost.)
  static MappedRegion Map(const File& file, int64_t offset, size_t size, std::atomic<bool>* lost = nullptr);

  MappedRegion() = default;
  MappedRegion(MappedRegion&& other) noexcept;
  MappedRegion& operator=(MappedRegion&& other) noexcept;
  MappedRegion(const MappedRegion&) = delete;
  MappedRegion& operator=(const MappedRegion&) = delete;
  ~MappedRegion();

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void Unmap() noexcept;  // each platform's own call
  void* base_ = nullptr;  // the aligned start of the mapping
  size_t mapped_ = 0;
  int guard_ = -1;  // the region's entry among those guarded against shrinking
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// A new file that takes the place of `target` only once complete, so that
// readers see the old file or the whole new one and an interrupted run
// leaves the old one as it was. Where the system offers it (O_TMPFILE on
// Linux) the file has no name until Commit, so not even a killed process
// leaves it behind; elsewhere it has a hidden name beside the target and is
// removed on every path the process controls.
class Replacement {
 public:
  // `target` names a regular file or nothing (links already followed). The
  // new file gets the target's permissions, or those of a new file. Raises
  // Error when the folder refuses a new file.
  static Replacement Create(const std::string& target);

  Replacement() = default;
  Replacement(Replacement&& other) noexcept;
  Replacement& operator=(Replacement&& other) noexcept;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  // Discards the file unless committed.
  ~Replacement();

  File& file() { return file_; }
  // Whether the file has no name until Commit.
  bool unnamed() const { return temp_path_.empty(); }
  // Closes the file and puts it in the target's place, atomically. Raises
  // Error.
  void Commit();
  // Removes the file now; nothing happens to the target.
  void Discard() noexcept;

 private:
  File file_;
  std::string target_;
  std::string temp_path_;  // the named temporary, when the file has a name
  // Its folder, where the platform can hold one: the temporary goes with
  // it even when the folder is renamed while we write.
  File folder_;
  bool done_ = true;
  // Each platform's own call; failures are ignored, as there is nothing
  // more to do about a temporary that will not go.
  void RemoveTemporary() noexcept;
};

// ---------------------------------------------------------------------------
// Interrupts: Ctrl-C, termination, a closed terminal, a signal on a pipe,
// and (kOther, POSIX only) every other signal sent to end the process:
// SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, SIGXFSZ, ...

enum class Interrupt { kNone, kInterrupt, kTerminate, kHangUp, kBrokenPipe, kOther };

// From now on the interrupts above no longer end the process at once: they
// are recorded, blocking reads and writes raise Interrupted, and the caller
// cleans up and ends with EndProcessAs. A pipe closed by its reader is not
// an interrupt: writes to it raise Error kBrokenPipe; nor is a write past
// the file size limit (an Error, "File too large"). A signal ignored when
// the process started stays ignored.
void CatchInterrupts();

// The first interrupt that arrived, or kNone. Cheap; safe from any thread.
Interrupt PendingInterrupt();

// Raises Interrupted when an interrupt has arrived.
inline void CheckInterrupt() {
  if (PendingInterrupt() != Interrupt::kNone) throw Interrupted();
}

// How the user knows the interrupt: "SIGINT", "Ctrl-C", ...
std::string InterruptName(Interrupt interrupt);

// Keeps interrupts away from the calling thread (a worker), so that the
// thread that reads and writes sees them. Workers notice an interrupt with
// PendingInterrupt.
void KeepInterruptsFromThisThread();

// Ends the process the way the interrupt would have had we not caught it,
// so that a script running us stops too (a shell shows 128 + N).
[[noreturn]] void EndProcessAs(Interrupt interrupt);

}  // namespace varkel::platform
