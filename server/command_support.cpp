/*
 * Turns script text into a checked Script, works out how long its output clip would be, and puts
 * field orders and stream damage into words. CheckedScript comes first: the Script it returns is
 * what the length functions apply to a source clip. OpenEndedFrames measures a chain by calling
 * OutputFramesFor with a short probe length, then derives a claimable length from the answer. Both
 * field order functions read one table, so a new letter needs one row there.
 */
#include "server/command_support.h"

#include <algorithm>
#include <cstdint>

#include "runtime/script_error.h"
#include "server/errors.h"
#include "server/input_conversion.h"

namespace varkel {

namespace {

// The source length a chain is probed with to learn how it scales counts.
constexpr int kProbeFrames = 1 << 10;

struct FieldOrderWords {
  char interlace;
  const char* name;
  const char* token;
};

constexpr FieldOrderWords kFieldOrders[] = {
    {'p', "progressive", "progressive"},
    {'t', "top field first", "tff"},
    {'b', "bottom field first", "bff"},
    {'m', "mixed", "mixed"},
};

const FieldOrderWords* WordsOf(char interlace) {
  for (const auto& words : kFieldOrders)
    if (words.interlace == interlace) return &words;
  return nullptr;
}

}  // namespace

// The chains serving the run claim an open-ended source; this one is
// dropped again.
int OutputFramesFor(Environment& env, const Script& script, const std::shared_ptr<Y4mStream>& stream,
                    int source_frames, bool convert) {
  if (source_frames <= 0) return 0;
  return ApplyCheckedScript(script, NewInputClip(stream, source_frames, convert), env)->info().num_frames;
}

int OpenEndedFrames(Environment& env, const Script& script, const std::shared_ptr<Y4mStream>& stream,
                    bool convert) {
  const int64_t probed = OutputFramesFor(env, script, stream, kProbeFrames, convert);
  // Rounded up and at least 1, which also keeps the division below from dividing by zero. A chain
  // that doubles 1024 frames to 2048 has growth 2 and a limit of INT32_MAX / 4 = 536870911 source
  // frames; one that halves them still counts as 1.
  const int64_t growth = std::max<int64_t>(1, (probed + kProbeFrames - 1) / kProbeFrames);
  return int(std::min<int64_t>(kOpenEndedFrameCount, INT32_MAX / (2 * growth)));
}

Script CheckedScript(const std::string& text, const Environment& env) {
  try {
    Script script = ParseScript(text);
    CheckScript(script, env);
    return script;
  } catch (const ScriptFault& e) {
    const std::string pointer = e.unknown_name() ? " (varkel functions lists the functions)" : "";
    throw BadScript(e.what() + pointer + "\n" + ScriptExcerpt(text, e));
  } catch (const ScriptError& e) {
    // This kind of error is passed on as its message alone, without an excerpt of the script.
    throw BadScript(e.what());
  }
}

std::string FieldOrderName(char interlace) {
  const FieldOrderWords* words = WordsOf(interlace);
  return words ? words->name : "unknown";
}

std::string FieldOrderToken(char interlace) {
  const FieldOrderWords* words = WordsOf(interlace);
  return words ? words->token : "unknown";
}

std::string DescribeDamage(const StreamDamage& damage) {
  return "input damaged at input frame " + std::to_string(damage.frame) + " (byte offset " + std::to_string(damage.offset) +
         "): " + damage.what;
}

}  // namespace varkel
