// What the frame server's commands share: the checked script, the length
// of an open-ended input, and the words for field orders and damage.
#pragma once

#include <memory>
#include <string>

#include "runtime/environment.h"
#include "runtime/script.h"
#include "y4m/y4m_stream.h"

namespace varkel {

// The script parsed and checked against the module's functions; a script
// that does not parse or names what the module lacks is a BadScript.
Script CheckedScript(const std::string& text, const Environment& env);

// The output clip's length for a source of `source_frames`, from a chain of
// its own in `env`, dropped again. No frame is asked of it.
int OutputFramesFor(Environment& env, const Script& script, const std::shared_ptr<Y4mStream>& stream,
                    int source_frames, bool convert);

// The length a stream of unknown length claims: as long as the chain lets
// it be while every count along the chain fits in an int.
int OpenEndedFrames(Environment& env, const Script& script, const std::shared_ptr<Y4mStream>& stream, bool convert);

// "top field first", or in `info --json` "tff": a y4m interlace letter in
// words.
std::string FieldOrderName(char interlace);
std::string FieldOrderToken(char interlace);

// "input damaged at input frame 7 (byte offset 1234): ...".
std::string DescribeDamage(const StreamDamage& damage);

}  // namespace varkel
