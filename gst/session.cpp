#include "gst/session.h"

#include <functional>

#include "abi/cpu_flags.h"
#include "kernels/isa.h"
#include "runtime/memory_clip.h"
#include "runtime/script_error.h"

namespace varkel::gst {

namespace {

// The frame count the chain's source reports: a stream has no length, and
// the input in hand is served whatever the number. One frame leaves the
// most room for scripts that multiply the count.
constexpr int kStreamFrames = 1;

// Large enough that every halving in a long script still leaves a size
// the functions accept.
constexpr int kProbeSize = 1 << 24;

// One call alone, on a clip of this size, shows how it divides a size and
// which multiple it needs; a size of 2^20 plus 1 to 7 shows the multiple.
constexpr int kStageProbeSize = 1 << 20;
constexpr int kMultiples[] = {1, 2, 4, 8};

VideoInfo ProbeInfo(int width, int height) {
  VideoInfo in;
  in.width = width;
  in.height = height;
  in.fps_numerator = in.fps_denominator = 1;
  in.num_frames = kStreamFrames;
  in.pixel_type = int(CS_I420);
  return in;
}

std::optional<VideoInfo> Apply(const Script& script, int width, int height, Environment& env) {
  try {
    return ApplyCheckedScript(script, std::make_shared<MemoryClip>(ProbeInfo(width, height), nullptr), env)->info();
  } catch (const ScriptError&) {
    return std::nullopt;
  }
}

// The smallest multiple that tells the sizes the call takes from those it
// refuses; 1 when no multiple does, and the element's negotiation then
// leaves the call's refusal to the call.
int MultipleOf(const std::function<bool(int)>& takes) {
  for (int multiple : kMultiples) {
    bool fits = true;
    for (int k = 1; k < 8 && fits; ++k) fits = takes(kStageProbeSize + k) == (k % multiple == 0);
    if (fits) return multiple;
  }
  return 1;
}

}  // namespace

struct Session::Lease {
  std::shared_ptr<Session> session;
  PVideoFrame* frame;
};

Session::Session(std::unique_ptr<Environment> env, Script script) : env_(std::move(env)), script_(std::move(script)) {}

Session::~Session() { Close(); }

std::shared_ptr<Session> Session::Open(const SessionSettings& settings) {
  const auto cap = CpuCap(settings.max_cpu);
  if (!cap)
    throw SessionError{SessionError::Kind::kSettings,
                       "max-cpu: unknown level '" + settings.max_cpu + "'"};
  EnvironmentOptions options;
  options.cpu_mask = HostCpuFlagsOf(*cap);
  // GStreamer packs rows to 4 bytes; rows of 16 let frames whose widths
  // allow it leave in GStreamer's own layout.
  options.frames.row_alignment = 16;
  auto env = std::make_unique<Environment>(options);
  try {
    env->LoadPlugin(settings.plugin);
  } catch (const ScriptError& error) {
    throw SessionError{SessionError::Kind::kModule, error.what()};
  }
  Script script;
  try {
    script = ParseScript(settings.script);
    CheckScript(script, *env);
  } catch (const ScriptError& error) {
    throw SessionError{SessionError::Kind::kSettings, "script '" + settings.script + "': " + error.what()};
  }
  std::shared_ptr<Session> session(new Session(std::move(env), std::move(script)));
  session->Probe();
  return session;
}

void Session::Probe() {
  const auto whole = Apply(script_, kProbeSize, kProbeSize, *env_);
  if (!whole) return;
  const VideoInfo& out = *whole;
  if (out.width <= 0 || out.height <= 0 || kProbeSize % out.width != 0 || kProbeSize % out.height != 0) return;
  if (out.fps_numerator == 0 || out.fps_denominator == 0 || out.fps_numerator > G_MAXINT ||
      out.fps_denominator > G_MAXINT)
    return;
  Scaling scaling{true, kProbeSize / out.width, kProbeSize / out.height, int(out.fps_numerator),
                  int(out.fps_denominator), {}, {}};
  for (const ScriptCall& call : script_.calls) {
    const Script alone{{call}};
    const auto base = Apply(alone, kStageProbeSize, kStageProbeSize, *env_);
    if (!base || base->width <= 0 || base->height <= 0 || kStageProbeSize % base->width != 0 ||
        kStageProbeSize % base->height != 0)
      return;
    auto takes = [&](int width, int height) { return Apply(alone, width, height, *env_).has_value(); };
    scaling.width.stages.push_back(
        {kStageProbeSize / base->width, MultipleOf([&](int w) { return takes(w, kStageProbeSize); })});
    scaling.height.stages.push_back(
        {kStageProbeSize / base->height, MultipleOf([&](int h) { return takes(kStageProbeSize, h); })});
  }
  scaling_ = std::move(scaling);
}

void Session::CheckOutput(const GstVideoInfo& input, const VideoInfo& out) const {
  const int width = GST_VIDEO_INFO_WIDTH(&input), height = GST_VIDEO_INFO_HEIGHT(&input);
  if (out.width < 1 || out.height < 1)
    ThrowScriptError("varkelfilter: the script makes frames of %dx%d from %dx%d input; a GStreamer frame needs at "
                     "least one pixel and one row",
                     out.width, out.height, width, height);
  if (out.fps_numerator > unsigned(G_MAXINT) || out.fps_denominator > unsigned(G_MAXINT))
    ThrowScriptError("varkelfilter: the script makes a frame rate of %u/%u from %d/%d input, beyond what GStreamer "
                     "caps can hold (numerator and denominator up to %d)",
                     out.fps_numerator, out.fps_denominator, GST_VIDEO_INFO_FPS_N(&input),
                     GST_VIDEO_INFO_FPS_D(&input), G_MAXINT);
}

VideoInfo Session::Configure(const GstVideoInfo& input) {
  ReleaseReturned();
  output_ = ClipRef();
  source_ = ClipRef();
  input_ = nullptr;
  input_info_ = input;
  inputs_ = 0;
  const auto clip = std::make_shared<InputClip>(HostVideoInfo(input, kStreamFrames), input);
  const ClipRef source = clip;
  const ClipRef output = ApplyCheckedScript(script_, source, *env_);
  const VideoInfo& out = output->info();
  CheckOutput(input, out);
  if (out.num_frames < kStreamFrames || out.num_frames % kStreamFrames != 0)
    ThrowScriptError("varkelfilter: the script turns %d frames into %d; the element serves scripts that make a "
                     "whole number of frames of each input frame",
                     kStreamFrames, out.num_frames);
  outputs_per_input_ = out.num_frames / kStreamFrames;
  input_ = clip.get();
  source_ = source;
  output_ = output;
  return out;
}

void Session::Restart() {
  if (input_info_) Configure(*input_info_);
}

void Session::Present(GstBuffer* buffer) {
  ReleaseReturned();
  if (!input_) ThrowScriptError("varkelfilter: input arrived before its caps");
  input_->Present(buffer, *env_);
  ++inputs_;
}

PVideoFrame Session::Serve(int index) {
  ReleaseReturned();
  if (!output_ || inputs_ == 0) ThrowScriptError("varkelfilter: a frame was asked for before any input arrived");
  const int number = int((inputs_ - 1) % kStreamFrames);
  PVideoFrame frame = output_->Frame(number * outputs_per_input_ + index, *env_);
  // The filters have let go of the previous input by now.
  input_->ReleaseUnheld();
  return frame;
}

GstMemory* Session::WrapFrame(const PVideoFrame& frame, gsize size) {
  const VideoFrameBuffer* buffer = frame->GetFrameBuffer();
  auto* lease = new Lease{shared_from_this(), new PVideoFrame(frame)};
  return gst_memory_new_wrapped(GstMemoryFlags(0), buffer->GetData(), gsize(buffer->GetDataSize()), 0, size, lease,
                                &Session::ReturnLease);
}

void Session::ReturnLease(gpointer data) {
  auto* lease = static_cast<Lease*>(data);
  Session& session = *lease->session;
  {
    std::lock_guard lock(session.lock_);
    if (session.closed_) delete lease->frame;
    else session.returned_.push_back(lease->frame);
  }
  delete lease;  // may end the session, outside its lock
}

void Session::ReleaseReturned() {
  std::vector<PVideoFrame*> returned;
  {
    std::lock_guard lock(lock_);
    returned.swap(returned_);
  }
  for (PVideoFrame* frame : returned) delete frame;
}

void Session::Close() {
  std::lock_guard lock(lock_);
  if (closed_) return;
  closed_ = true;
  for (PVideoFrame* frame : returned_) delete frame;
  returned_.clear();
  output_ = ClipRef();
  source_ = ClipRef();
  input_ = nullptr;
}

}  // namespace varkel::gst
