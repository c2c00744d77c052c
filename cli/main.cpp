// `varkel`: the command-line frame server. Standard output carries only
// video; messages go to standard error.
#include <CLI/CLI.hpp>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <optional>
#include <iostream>
#include <new>
#include <vector>

#include "abi/cpu_flags.h"
#include "demo/demo.h"
#include "kernels/isa.h"
#include "platform/platform.h"
#include "runtime/script_error.h"
#include "server/commands.h"
#include "server/errors.h"
#include "server/module_path.h"
#include "server/times.h"
#include "server/user_messages.h"

namespace varkel {
namespace {

// Builds the text for --version: the version line, plus a second line naming the module and its
// description when one can be loaded. That line is added only once the module has been found and
// an environment made over it, so a failure leaves the first line whole rather than half of the
// second.
std::string VersionText() {
  std::string text = "varkel " VARKEL_VERSION;
  try {
    std::string description;
    const std::string module = FindPluginModule("");
    // The environment itself is dropped at once; it is made for the description it fills in, and
    // to show that the module loads.
    NewModuleEnvironment(HostOptions{}, &description);
    text += "\nmodule " + module + ": " + description;
  } catch (const std::exception&) {
    // The version stands on its own when no module can be loaded.
  }
  return text;
}

// The levels this processor's family has: a level of another (neon on
// x86) would cap nothing the user could see, so it is refused.
std::vector<std::string> CpuLevelNames() {
  std::vector<std::string> names;
  for (const CpuLevel& level : CpuLevels())
    if (level.native) names.push_back(level.name);
  return names;
}

// A --max-cpu level: one of this processor's, in plain words when it is a
// level of another family or none at all.
CLI::Validator CpuLevelOfThisProcessor() {
  // CLI11 takes an empty string from a validator as acceptance and any other text as the reason
  // for refusal. The names are gathered anew on each check, so the lambda captures nothing.
  return CLI::Validator(
      [](std::string& text) -> std::string {
        const std::vector<std::string> names = CpuLevelNames();
        std::string listed;
        for (const std::string& name : names) {
          if (text == name) return "";
          // When no name has matched, the loop has run to its end and `listed` holds every level
          // of this processor, ready for both messages below.
          listed += (listed.empty() ? "" : ", ") + name;
        }
        // A native level has already been accepted above, so a match here can only be a level of
        // another processor family.
        for (const CpuLevel& level : CpuLevels())
          if (text == level.name) return text + " is a level of another kind of processor; this one has " + listed;
        return "must be one of " + listed + ", given " + text;
      },
      "");
}

// "a, b or c"
std::string ListedWithOr(const std::vector<std::string>& names) {
  std::string listed;
  // With three names the separators are nothing, ", " and " or ", giving "a, b or c"; with two, "a
  // or b"; with one, the bare name. No names give an empty string.
  for (size_t i = 0; i < names.size(); ++i)
    listed += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  return listed;
}

// Adds the options shared by all four commands. CLI11 keeps references to `host` and `max_cpu` and
// writes to them while parsing, so both must outlive the parse. The level stays text here: each
// command turns it into host.cpu_mask through CpuMaskOf once it is known to be the one chosen.
void AddHostOptions(CLI::App& command, HostOptions& host, std::string& max_cpu) {
  command.add_option("--plugin", host.plugin, "The plugin module to load (default: $VARKEL_PLUGIN, else the one "
                                              "installed beside varkel)")
      ->type_name("PATH");
  command.add_option("--max-cpu", max_cpu,
                     "Caps the CPU features the filters may use: " + ListedWithOr(CpuLevelNames()))
      ->check(CpuLevelOfThisProcessor())
      ->type_name("LEVEL")
      ->default_str("auto");
}

// A name that CpuCap gives no level for puts no cap on the filters: it falls back to kEveryIsa.
long CpuMaskOf(const std::string& name) { return HostCpuFlagsOf(CpuCap(name).value_or(kEveryIsa)); }

// Prints one message and returns kExitError, so that a caller can end with `return Report(...)`.
// Callers that end with kExitUsage ignore the result. An empty message prints nothing, not even
// the prefix.
int Report(const char* prefix, const char* message) {
  if (*message != '\0') std::fprintf(stderr, "%s%s\n", prefix, message);
  return kExitError;
}

// Standard output took no more; errno holds the last failure's reason.
int CannotWriteStandardOutput() {
  // Copied before anything else runs, since building the message or asking for the stream may
  // change errno.
  const int error = errno;
  std::string message = "cannot write standard output";
  try {
    // Called only for the exception it may throw: its words then give the reason, in place of
    // errno's. With no exception and an errno of 0, the message goes out without a reason.
    platform::File::Standard(platform::StandardStream::kOutput);
    if (error != 0) message += std::string(": ") + std::strerror(error);
  } catch (const platform::Error& e) {
    message += std::string(": ") + e.what();
  }
  return Report("varkel: ", message.c_str());
}

// A whole number from `least` to `most`, in plain words when it is not one
// (instead of a range ending in the largest double). No description: the
// option's type name says what it takes.
CLI::Validator WholeNumber(int least, int most, std::string what) {
  // The lambda captures by value because it outlives this call: CLI11 runs it later, during the
  // parse.
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        int value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be used up, so "12x" is refused although from_chars reads 12 from
        // it. A number too large for int sets `error` and is refused too, as are an empty text and
        // a leading "+" or space.
        if (error == std::errc() && end == text.data() + text.size() && value >= least && value <= most) return "";
        return "must be " + what + ", given " + text;
      },
      "");
}

CLI::Validator FrameNumber() { return WholeNumber(0, INT32_MAX, "a frame number (0 or more)"); }

// A time as ffmpeg's -ss or -t (`ffmpeg_option`) takes it; above 0 where
// `positive`.
CLI::Validator FfmpegTime(bool positive, std::string ffmpeg_option) {
  // Checks the text and throws the parsed value away; Main parses the same text again once the
  // command is known. Both must go through ParseFfmpegTime, or a text accepted here could fail
  // there.
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        const std::optional<int64_t> microseconds = ParseFfmpegTime(text);
        if (!microseconds)
          return "must be a time as ffmpeg's " + ffmpeg_option + " takes it, such as 12.5, 280ms or 00:01:30, given " +
                 text;
        // Zero is where the two uses differ: --start-time accepts 0, the clip's beginning, while
        // --duration refuses it.
        if (positive ? *microseconds > 0 : *microseconds >= 0) return "";
        return std::string("must be a number of seconds (") + (positive ? "above 0" : "0 or more") + "), given " + text;
      },
      "");
}

// Must name each command that Main adds: CommandProblem refuses a first argument missing from here
// before CLI11 sees it. The messages below spell the same names out and have to be kept in step.
constexpr const char* kCommands[] = {"run", "info", "functions", "demo"};

// CLI11 says "A subcommand is required" for a mistyped command; the user
// should see what was given and what would have been understood.
std::optional<std::string> CommandProblem(int argc, char** argv) {
  // Looks at the first argument alone and returns nothing when CLI11 may go on with the parse.
  // Thus `varkel --quiet run` is refused here for its first word, while a bad option after `run`
  // is left to CLI11.
  if (argc < 2) return "a command is required: run, info, functions or demo";
  const std::string first = argv[1];
  if (first == "-h" || first == "--help" || first == "--version") return std::nullopt;
  // An empty first argument has no first character to look at; it passes on to the loop and is
  // reported as an unknown command.
  if (!first.empty() && first[0] == '-')
    return "unknown option " + first + " (before a command only --help and --version are understood; the commands "
           "are run, info, functions and demo)";
  for (const char* command : kCommands)
    if (first == command) return std::nullopt;
  return "unknown command " + first + " (the commands are run, info, functions and demo)";
}

// Declares the commands, parses, then runs the one chosen and turns each outcome into an exit
// status. The options write into the locals below by reference, so these have to stay in scope
// until the command has run.
int Main(int argc, char** argv) {
  CLI::App app{"Serves the Varkel field-aware reduction filters over y4m video.", "varkel"};
  // VersionText is handed over as a function, not called, so a module is loaded for it only when
  // --version is given.
  app.set_version_flag("--version", VersionText, "Prints the version and the plugin module found");
  app.require_subcommand(1);
  // CLI11's messages in varkel's form; set before the commands, which take it over.
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    std::string what = e.what();
    // Only a capital followed by a small letter is lowered, so a word in capitals keeps its form.
    // The casts matter because the character functions are undefined for negative char values.
    if (what.size() > 1 && std::isupper(static_cast<unsigned char>(what[0])) &&
        std::islower(static_cast<unsigned char>(what[1])))
      what[0] = char(std::tolower(static_cast<unsigned char>(what[0])));
    return "varkel: " + what + "\nRun with --help for more information.\n";
  });
  app.footer("Example:\n  ffmpeg -i capture.mkv -f yuv4mpegpipe - | varkel run 'VarkelReduceBy2At60(1)' "
             "| ffmpeg -f yuv4mpegpipe -i - -i capture.mkv -map 0:v -map 1:a -c:a copy out.mkv\n"
             "The second ffmpeg takes the audio from the capture. For video deeper than 8 bits, add -strict -1 "
             "before the first -f.");

  RunOptions run;
  std::string run_cpu = "auto";
  bool run_progress = false, run_quiet = false;
  CLI::App* run_command = app.add_subcommand("run", "Applies SCRIPT to the input clip and writes the result as y4m");
  run_command->add_option("-i,--input", run.input, "Input y4m file, or - for standard input")
      ->default_str("-")
      ->type_name("FILE");
  run_command->add_option("-o,--output", run.output,
                          "Output y4m file, or - for standard output; never the input. Media, raw video (.yuv) and "
                          "picture names are refused with the ffmpeg command that writes them")
      ->default_str("-")
      ->type_name("FILE");
  run_command->add_option("--start", run.start, "First output frame to write")
      ->check(FrameNumber())
      ->type_name("FRAME");
  run_command->add_option("--end", run.end, "Last output frame to write (inclusive); an error past the clip's end")
      ->check(FrameNumber())
      ->type_name("FRAME");
  run_command->add_option("--frames", run.frames, "Output frames to write from --start on, fewer where the clip ends")
      ->check(WholeNumber(1, INT32_MAX, "a number of frames (1 or more)"))
      ->type_name("N");
  // Kept as text during the parse; the time itself is set further down, once the option is known
  // to have been given.
  run_command->add_option("--start-time", run.start_time_text,
                          "First output frame by time, as ffmpeg's -ss picks it: the input frame nearest TIME (such as "
                          "12.5, 280ms or 00:01:30)")
      ->check(FfmpegTime(false, "-ss"))
      ->type_name("TIME");
  run_command->add_option("--duration", run.duration_text,
                          "Output frames of the input frames in TIME from the first, fewer where the clip ends, as "
                          "ffmpeg's -t counts them")
      ->check(FfmpegTime(true, "-t"))
      ->type_name("TIME");
  run_command->add_option("--threads", run.threads,
                          "Frames served in parallel, 1 to 64 (default: processors, at most 8, fewer for small frames); "
                          "large frames get fewer, so that the frames in flight stay within 112 MiB")
      ->check(WholeNumber(1, 64, "from 1 to 64"))
      ->type_name("N");
  AddHostOptions(*run_command, run.host, run_cpu);
  run_command->add_flag("--progress", run_progress,
                        "Shows progress even off a terminal, as plain lines closed by a line of what was done");
  run_command->add_flag("--quiet", run_quiet,
                        "Prints nothing but errors, not even progress or that the reader stopped reading");
  run_command->add_flag("--no-convert", run.no_convert,
                        "Refuses input the functions do not take (such as 4:2:2 or 10-bit) rather than convert it "
                        "field by field");
  run_command->add_option("SCRIPT", run.script,
                          "A chain of calls, such as VarkelSelectTopFields().VarkelReduceBy2 (varkel functions lists "
                          "them)")
      ->required()
      ->type_name("");
  run_command->footer("Example:\n  varkel run -i capture.y4m -o half.y4m 'VarkelReduceBy2()'");

  HostOptions info_host;
  std::string info_cpu = "auto", info_input = "-", info_script;
  bool info_json = false;
  CLI::App* info_command =
      app.add_subcommand("info", "Describes the output clip of SCRIPT, or the input without one, serving no frames");
  info_command->add_option("-i,--input", info_input, "Input y4m file, or - for standard input")
      ->default_str("-")
      ->type_name("FILE");
  info_command->add_flag("--json", info_json, "Writes the description as a JSON object");
  AddHostOptions(*info_command, info_host, info_cpu);
  info_command->add_option("SCRIPT", info_script, "A chain of calls (none: the input itself)")->type_name("");
  info_command->footer("Example:\n  varkel info -i capture.y4m 'VarkelReduceBy2At60(1)'\n  varkel info --json -i "
                       "capture.y4m");

  HostOptions functions_host;
  std::string functions_cpu = "auto";
  CLI::App* functions_command = app.add_subcommand("functions", "Lists the module's functions and their parameters");
  AddHostOptions(*functions_command, functions_host, functions_cpu);
  functions_command->footer("Example:\n  varkel functions");

  DemoOptions demo;
  std::string demo_cpu = "auto";
  // Set here because the demo has no --threads option of its own.
  demo.threads = DefaultThreadCount();
  CLI::App* demo_command = app.add_subcommand("demo", "Runs every function over a built-in interlaced test pattern");
  demo_command->add_option("-o,--out", demo.out_dir, "Folder for the results")
      ->default_str(demo.out_dir)
      ->type_name("FOLDER");
  AddHostOptions(*demo_command, demo.host, demo_cpu);
  demo_command->footer("Example:\n  varkel demo --out /tmp/varkel-demo");

  // Comes before the parse so that a mistyped command gets this message instead of CLI11's.
  if (const auto problem = CommandProblem(argc, argv)) {
    std::fprintf(stderr, "varkel: %s\nRun with --help for more information.\n", problem->c_str());
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version also arrive here, as exceptions with status 0, and app.exit prints
    // their text. Clearing errno first keeps an older failure from being named as the reason if
    // that output cannot be written.
    errno = 0;
    const int status = app.exit(e);
    if (status == 0 && !std::cout.flush()) return CannotWriteStandardOutput();
    // CLI11 has a different code for each kind of error; all of them become kExitUsage.
    return status == 0 ? kExitOk : kExitUsage;
  }

  try {
    if (*run_command) {
      if (run_progress && run_quiet) throw UsageError("--progress and --quiet ask for opposite things: give one");
      run.host.cpu_mask = CpuMaskOf(run_cpu);
      // The validator has already accepted this text. Without the option, start_time keeps its
      // initial value, which tells an absent option from a given 0.
      if (run_command->count("--start-time")) run.start_time = ParseFfmpegTime(run.start_time_text);
      if (run_command->count("--duration")) run.duration = ParseFfmpegTime(run.duration_text);
      run.quiet = run_quiet;
      run.progress_on_terminal = platform::IsTerminal(platform::StandardStream::kError);
      // --progress turns it on anywhere; otherwise it needs a terminal on standard error and no
      // --quiet. With standard error sent to a log, a plain run shows none.
      run.progress = run_progress || (!run_quiet && run.progress_on_terminal);
      // The progress line is erased at the end, and a line of what was
      // done takes its place; off a terminal it closes the log.
      run.summary = run.progress;
      // Video is no use on a terminal, and can upset it; -o - insists.
      if (run.output == "-" && run_command->count("--output") == 0 &&
          platform::IsTerminal(platform::StandardStream::kOutput)) {
        // The default output and a typed `-o -` both leave "-" in run.output; only the option's
        // count tells them apart, and only the default is refused.
        Report("varkel: ", "standard output is a terminal: redirect it, give -o FILE, or -o - to write the video "
                           "there all the same");
        return kExitUsage;
      }
      if (run.input == "-" && !run_quiet && platform::IsTerminal(platform::StandardStream::kInput))
        Report("varkel: ", "reading y4m from standard input, a terminal (Ctrl-D ends it)");
      // Returns at once, so the flush and the interrupt check below serve the other three commands
      // only.
      return RunCommand(run);
    }
    if (*info_command) {
      info_host.cpu_mask = CpuMaskOf(info_cpu);
      if (info_input == "-" && platform::IsTerminal(platform::StandardStream::kInput))
        Report("varkel: ", "reading y4m from standard input, a terminal (Ctrl-D ends it)");
      InfoCommand(info_host, info_input, info_script, std::cout, info_json ? InfoFormat::kJson : InfoFormat::kText);
    } else if (*functions_command) {
      functions_host.cpu_mask = CpuMaskOf(functions_cpu);
      FunctionsCommand(functions_host, std::cout);
    } else if (*demo_command) {
      demo.host.cpu_mask = CpuMaskOf(demo_cpu);
      RunDemo(demo, std::cout);
    }
    std::cout.flush();
    // With interrupts caught, a command may finish normally after one has arrived. The process
    // then ends as interrupted rather than with a success status, after the flush has sent out
    // what was written.
    if (platform::PendingInterrupt() != platform::Interrupt::kNone) platform::EndProcessAs(platform::PendingInterrupt());
    return std::cout ? kExitOk : CannotWriteStandardOutput();
  } catch (const ScriptError& e) {
    // A factory's message keeps its words, and gains the way out.
    return Report("", ModuleRefusalMessage(e.what()).c_str());
  } catch (const UsageError& e) {
    Report("varkel: ", e.what());
    return kExitUsage;
  } catch (const BadScript& e) {
    Report("varkel: ", e.what());
    return kExitUsage;
  } catch (const BrokenPipe&) {
    // The reader has gone away, which needs no message here; the status still says that the output
    // was cut short.
    return kExitError;
  } catch (const RunInterrupted& e) {
    Report("varkel: ", e.what());
    platform::EndProcessAs(e.interrupt());
  } catch (const platform::Interrupted&) {
    platform::EndProcessAs(platform::PendingInterrupt());
  } catch (const std::bad_alloc&) {
    // This handler has to stand before the one for std::exception, which is bad_alloc's base and
    // would take it with a less helpful message.
    return Report("varkel: ", "out of memory (a limit such as ulimit -v may allow less; fewer --threads need less)");
  } catch (const std::exception& e) {
    return Report("varkel: ", e.what());
  }
}

}  // namespace
}  // namespace varkel

int main(int argc, char** argv) {
  // Interrupts end a run through its cleanup; a closed downstream pipe
  // shows up as EPIPE from write and ends the run quietly.
  varkel::platform::ReserveStandardStreams();
  varkel::platform::UseBinaryStandardStreams();
  varkel::platform::CatchInterrupts();
  // Arguments and paths in UTF-8 from here on.
  std::vector<std::string> arguments = varkel::platform::CommandLineArguments(argc, argv);
  // These pointers lead into the strings of `arguments`, which must not be changed or destroyed
  // while Main runs.
  std::vector<char*> utf8_argv;
  for (std::string& argument : arguments) utf8_argv.push_back(argument.data());
  // Ends the array with a null pointer, as argv conventionally does; the count passed to Main
  // leaves it out.
  utf8_argv.push_back(nullptr);
  return varkel::Main(int(arguments.size()), utf8_argv.data());
}
