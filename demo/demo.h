// `varkel demo`: every registered function over the built-in test
// pattern, each result written as y4m beside the pattern's own y4m, one
// captioned picture of a source frame beside what each function made of
// it, a table of the results and the commands that make each file again.
#pragma once

#include <ostream>
#include <string>

#include "server/commands.h"

namespace varkel {

struct DemoOptions {
  HostOptions host;
  std::string out_dir = "varkel-demo";
  int threads = 1;
};

// A couple of seconds of video: enough to see motion, quick to serve.
constexpr int kDemoFrames = 60;
// The source frame the picture shows.
constexpr int kDemoPictureFrame = 15;
// Space around and between the pictures of the demo image.
constexpr int kDemoGutter = 8;
// The band above each picture that holds its caption: two lines of text,
// what made the picture and which frame it is.
constexpr int kDemoCaptionBand = 36;
// The file the source clip is written to, for `varkel run` to serve again.
constexpr char kDemoSourceFile[] = "source.y4m";

// The call a registered function is shown with: functions of the clip
// alone are called bare; an int argument beside the clip is the field
// order, given as the pattern's (top field first: 1).
std::string DemoCall(const ScriptFunction& function);

void RunDemo(const DemoOptions& options, std::ostream& out);

}  // namespace varkel
