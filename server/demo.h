// `varkel demo`: every registered function over the built-in test
// pattern, each result written as y4m, one picture of a source frame
// beside what each function made of it, and a table of the results.
#pragma once

#include <ostream>
#include <string>

#include "commands.h"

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

// The call a registered function is shown with: functions of the clip
// alone are called bare; an int argument beside the clip is the field
// order, given as the pattern's (top field first: 1).
std::string DemoCall(const ScriptFunction& function);

void RunDemo(const DemoOptions& options, std::ostream& out);

}  // namespace varkel
