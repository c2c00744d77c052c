// The script parser and the argument check on arbitrary text, then the
// scripts that pass applied to a small clip. Every failure must be one
// line; nothing may be left alive afterwards.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_common.h"
#include "runtime/script.h"
#include "runtime/script_error.h"
#include "tests/test_host.h"

using namespace varkel;

namespace {

// The one-line rule is tested on the bare message; the bound below also stops a message that
// quotes its script over and over.
void CheckMessage(const std::string& message, std::string_view text) {
  if (message.empty() || message.find('\n') != std::string::npos)
    fuzz::Finding("script error is not one line: \"" + message + "\"");
  // The bound grows with the script, so a message may quote it whole once: an empty script allows
  // 1224 bytes, one of 100 bytes 1324.
  if (message.size() > 1024 + text.size() + 200) fuzz::Finding("script error is longer than its script");
}

// The excerpt under a script's error: the script's line and a caret line,
// neither breaking in two nor longer than the excerpt's width, the caret
// line spaces up to one caret.
void CheckExcerpt(std::string_view text, const ScriptError& error) {
  // Only a ScriptFault carries a column to point at; any other ScriptError has no excerpt, and its
  // message alone is checked.
  const auto* fault = dynamic_cast<const ScriptFault*>(&error);
  if (!fault) return;
  // Columns count from 1 and may stand one past the last byte, so that a fault can point at the
  // end of the text. A script of 5 bytes allows 1 to 6, an empty one only 1.
  if (fault->column() < 1 || size_t(fault->column()) > text.size() + 1) fuzz::Finding("fault outside its script");
  const std::string excerpt = ScriptExcerpt(text, *fault);
  const size_t newline = excerpt.find('\n');
  // Exactly one newline is allowed, so the caret line itself must not end in one.
  if (newline == std::string::npos || excerpt.find('\n', newline + 1) != std::string::npos)
    fuzz::Finding("excerpt is not two lines");
  const std::string caret = excerpt.substr(newline + 1);
  const size_t at = caret.find('^');
  // The first character that is not a space must be the caret, and only tildes may follow it: "
  // ^~~" passes, "  ^ ~" does not.
  if (at == std::string::npos || caret.find_first_not_of(' ') != at ||
      caret.find_first_not_of('~', at + 1) != std::string::npos)
    fuzz::Finding("caret line \"" + caret + "\"");
  // The cast keeps bytes of 0x80 and above, as in UTF-8 text, from turning negative where char is
  // signed and counting as control characters.
  for (const char c : excerpt.substr(0, newline))
    if (static_cast<unsigned char>(c) < 0x20) fuzz::Finding("control character in the excerpt");
  if (caret.size() > 2 + 3 + 72 + 3) fuzz::Finding("caret line wider than the excerpt");
}

// Takes the text through parsing, checking and applying, and stops at the first stage that refuses
// it. Only ScriptError is caught, so an exception of another type leaves this function and counts
// as a failure.
void Run(std::string_view text) {
  Script script;
  try {
    script = ParseScript(text);
  } catch (const ScriptError& e) {
    CheckMessage(e.what(), text);
    CheckExcerpt(text, e);
    return;
  }
  if (script.calls.empty() || script.calls.size() > kMaxScriptCalls) fuzz::Finding("parsed a script of no calls");
  // A call starts on a real byte, so its column ends at the text's size, one less than a fault's
  // may reach.
  for (const ScriptCall& call : script.calls)
    if (call.name.empty() || call.column < 1 || size_t(call.column) > text.size())
      fuzz::Finding("call '" + call.name + "' at column " + std::to_string(call.column));

  // Declared outside the try block, so it outlives the clips and frames made from it and can still
  // be asked for live frames at the end.
  Environment env;
  fuzz::RegisterFunctions(env);
  try {
    CheckScript(script, env);
  } catch (const ScriptError& e) {
    CheckMessage(e.what(), text);
    CheckExcerpt(text, e);
    if (!std::string_view(e.what()).starts_with("column ")) fuzz::Finding("check error names no column");
    return;
  }
  // A weak handle watches the source clip without keeping it alive.
  std::weak_ptr<Clip> source;
  try {
    ClipRef clip = test::NewRandomClip(test::ClipInfo(64, 32, CS_YV12, 3));
    source = clip;
    ClipRef out = ApplyScript(script, clip, env);
    const VideoInfo& vi = out->info();
    // The first and the last frame, where a filter reaches past either end of its source; a clip
    // of one frame is asked for frame 0 twice.
    for (int n : {0, vi.num_frames - 1}) {
      PVideoFrame frame = out->Frame(n, env);
      if (frame->GetRowSize(PLANAR_Y) != vi.width || frame->GetHeight(PLANAR_Y) != vi.height)
        fuzz::Finding("frame of another size than its clip says");
    }
  } catch (const ScriptError& e) {
    CheckMessage(e.what(), text);
  }
  // By now the clips and the frame have left their scope, whether normally or by an exception, so
  // whatever still lives is held by something that should have let go.
  if (!source.expired() || env.frames().LiveFrames() != 0) fuzz::Finding("handles left alive");
}

}  // namespace

// The seeds pair accepted spellings with near misses, such as -2147483648, the lowest 32-bit
// integer, and 2147483648, one past the highest.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::WriteSeedsIfAsked({
      "VarkelReduceBy2()",
      "VarkelReduceBy2",
      "VarkelReduceBy2At60(1)",
      "VarkelSelectTopFields().VarkelReduceBy2()",
      "  VarkelReduceBy2At60( 0 ) . VarkelSelectTopFields ",
      "varkelreduceby2.VARKELSELECTTOPFIELDS",
      "VarkelReduceBy2At60(true)",
      "VarkelReduceBy2At60(1, 2)",
      "VarkelReduceBy2At60(\"one\")",
      "VarkelReduceBy2At60(-2147483648)",
      "VarkelReduceBy2At60(2147483648)",
      "VarkelReduceBy2At60(1.5)",
      "VarkelReduceBy2(",
      "VarkelReduceBy2)",
      "VarkelNoSuchFunction(1)",
      "VarkelReduceBy2..VarkelReduceBy2",
      "VarkelReduceBy2(VarkelReduceBy2())",
      "VarkelReduceBy2.VarkelReduceBy2.VarkelReduceBy2.VarkelReduceBy2",
      "VarkelReduceBy3",
      "VarkelReduceBy2\n\t.(",
      "VarkelReduceBy2 \xf0\x9f\x98\x80",
  });
  return 0;
}

// The input has no terminating zero, so the view carries its length, and zero bytes inside it
// reach the parser.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
