// The frame server's commands, apart from their command-line parsing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "runtime/environment.h"
#include "runtime/script.h"
#include "server/frame_pump.h"
#include "y4m/y4m.h"

namespace varkel {

enum ExitStatus : int { kExitOk = 0, kExitError = 1, kExitUsage = 2, kExitTruncated = 3 };

struct HostOptions {
  std::string plugin;  // empty: the default lookup
  long cpu_mask = ~0L;
};

struct RunOptions {
  HostOptions host;
  std::string input = "-";
  std::string output = "-";
  std::optional<int> start, end;  // an inclusive range of output frames
  std::optional<int> frames;      // at most this many from start, fewer at the end
  // The same in time on the input's time line, in microseconds, as
  // ffmpeg's -ss and -t pick frames (server/times.h); the output frames are
  // those made of the input frames picked. The texts are the times as
  // given, for the messages and suggested commands that say them again.
  std::optional<int64_t> start_time, duration;
  std::string start_time_text, duration_text;
  bool summary = false;   // a closing line of frames, time and speed
  std::optional<int> threads;     // nullopt: chosen from the frame size
  bool progress = false;  // draw the progress line
  bool progress_on_terminal = true;  // redrawn in place, else plain lines
  bool quiet = false;     // nothing on standard error but errors
  bool no_convert = false;  // refuse input the functions do not take rather than convert it
  std::string script;
};

// The processor count, capped: beyond it the writer and the memory traffic
// limit a run, not the filters. Small frames get fewer threads: handing a
// frame to a worker costs more than serving it.
int DefaultThreadCount(int64_t frame_bytes = INT64_MAX);

// A runtime environment of its own with the plugin module loaded.
std::unique_ptr<Environment> NewModuleEnvironment(const HostOptions& host, std::string* description = nullptr);

// A chain in `env`: the script, checked already (CheckScript), applied to
// `source`.
Chain BuildChain(std::unique_ptr<Environment> env, const Script& script, ClipRef source);

// The output's interlacing: every function makes frames that each hold one
// field, so any call makes it progressive; an empty script keeps the input's.
char OutputInterlace(const Script& script, const Y4mHeader& input);

// Serves the script over the input and writes y4m. The output is opened
// (and refused if unusable) before the input is read. Returns kExitOk, or
// kExitTruncated (with a warning) when output frames that were asked for
// could not be served: the input was damaged, or a pipe ended before the
// --end asked for. Raises ScriptError, InputError, OutputError,
// UsageError, BrokenPipe and RunInterrupted.
int RunCommand(const RunOptions& options);

enum class InfoFormat { kText, kJson };

// Prints the output clip's description without serving frames; an empty
// script describes the input itself.
void InfoCommand(const HostOptions& host, const std::string& input, const std::string& script, std::ostream& out,
                 InfoFormat format = InfoFormat::kText);

// Prints the module's description and every registered function, with
// what it does and its parameters' names where they are known.
void FunctionsCommand(const HostOptions& host, std::ostream& out);

}  // namespace varkel
