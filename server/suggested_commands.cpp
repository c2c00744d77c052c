/*
 * Rebuilds varkel command lines from already parsed options, one flag at a time, with paths and
 * free text passed through the platform's quoting helpers.
 */
#include "server/suggested_commands.h"

#include "platform/platform.h"

namespace varkel {

std::string RunCommandLine(const RunOptions& options, bool with_input, bool with_output) {
  std::string line = "varkel run";
  // An input of "-" gets no -i, the same as with_input being false.
  if (with_input && options.input != "-") line += " -i " + platform::ShellPath(options.input, "INPUT");
  if (with_output && options.output != "-") line += " -o " + platform::ShellPath(options.output, "OUTPUT");
  // Presence is tested, not the value, so a start of 0 still gives "--start 0".
  if (options.start) line += " --start " + std::to_string(*options.start);
  if (options.end) line += " --end " + std::to_string(*options.end);
  if (options.frames) line += " --frames " + std::to_string(*options.frames);
  // start_time only decides whether the flag appears; the words come from start_time_text.
  if (options.start_time) line += " --start-time " + platform::ShellWord(options.start_time_text, "TIME");
  if (options.duration) line += " --duration " + platform::ShellWord(options.duration_text, "TIME");
  if (options.no_convert) line += " --no-convert";
  if (!options.host.plugin.empty()) line += " --plugin " + platform::ShellPath(options.host.plugin, "PLUGIN");
  return line + " " + platform::ShellWord(options.script, "SCRIPT");
}

std::string InfoCommandLine(bool json, const std::string& script) {
  std::string line = "varkel info";
  if (json) line += " --json";
  if (!script.empty()) {
    line += ' ';
    line += platform::ShellWord(script, "SCRIPT");
  }
  return line;
}

}  // namespace varkel
