#include "session.h"

#include <atomic>

#include "cpu.h"
#include "memory_clip.h"
#include "script_error.h"

namespace varkel::gst {

namespace {

std::atomic<int> live_sessions{0};
std::atomic<int> live_leases{0};

// The frame count the chain's source reports: a stream has no length, and
// the input in hand is served whatever the number. Room is left for
// scripts that multiply the count.
constexpr int kStreamFrames = 1 << 20;

// Large enough that every halving in a long script still leaves a size
// the functions accept.
constexpr int kProbeSize = 1 << 24;

}  // namespace

struct Session::Lease {
  std::shared_ptr<Session> session;
  PVideoFrame* frame;
};

Session::Session(std::unique_ptr<Environment> env, Script script) : env_(std::move(env)), script_(std::move(script)) {
  ++live_sessions;
}

Session::~Session() {
  Close();
  --live_sessions;
}

std::shared_ptr<Session> Session::Open(const SessionSettings& settings) {
  const auto mask = CpuCapMask(settings.max_cpu);
  if (!mask)
    throw SessionError{SessionError::Kind::kSettings,
                       "max-cpu: unknown level '" + settings.max_cpu + "' (auto, avx2, sse2 or none)"};
  EnvironmentOptions options;
  options.cpu_mask = *mask;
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
  VideoInfo in;
  in.width = in.height = kProbeSize;
  in.fps_numerator = in.fps_denominator = 1;
  in.num_frames = kStreamFrames;
  in.pixel_type = int(CS_I420);
  VideoInfo out;
  try {
    const PClip probe = ApplyScript(script_, PClip(new MemoryClip(in, nullptr)), *env_);
    out = probe->GetVideoInfo();
  } catch (const ScriptError&) {
    return;
  }
  if (out.width <= 0 || out.height <= 0 || in.width % out.width != 0 || in.height % out.height != 0) return;
  if (out.fps_numerator == 0 || out.fps_denominator == 0 || out.fps_numerator > G_MAXINT ||
      out.fps_denominator > G_MAXINT)
    return;
  scaling_ = Scaling{true, in.width / out.width, in.height / out.height, int(out.fps_numerator),
                     int(out.fps_denominator)};
}

VideoInfo Session::Configure(const GstVideoInfo& input) {
  ReleaseReturned();
  output_ = PClip();
  source_ = PClip();
  input_ = nullptr;
  input_info_ = input;
  inputs_ = 0;
  auto* clip = new InputClip(HostVideoInfo(input, kStreamFrames), input);
  const PClip source(clip);
  const PClip output = ApplyScript(script_, source, *env_);
  const VideoInfo& out = output->GetVideoInfo();
  if (out.num_frames < kStreamFrames || out.num_frames % kStreamFrames != 0)
    env_->ThrowError("varkelfilter: the script turns %d frames into %d; the element serves scripts that make a "
                     "whole number of frames of each input frame",
                     kStreamFrames, out.num_frames);
  outputs_per_input_ = out.num_frames / kStreamFrames;
  input_ = clip;
  source_ = source;
  output_ = output;
  return out;
}

void Session::Restart() {
  if (input_info_) Configure(*input_info_);
}

void Session::Present(GstBuffer* buffer) {
  ReleaseReturned();
  if (!input_) env_->ThrowError("varkelfilter: input arrived before its caps");
  input_->Present(buffer, env_.get());
  ++inputs_;
}

PVideoFrame Session::Serve(int index) {
  ReleaseReturned();
  if (!output_ || inputs_ == 0) env_->ThrowError("varkelfilter: a frame was asked for before any input arrived");
  const int number = int((inputs_ - 1) % kStreamFrames);
  PVideoFrame frame = output_->GetFrame(number * outputs_per_input_ + index, env_.get());
  // The filters have let go of the previous input by now.
  input_->ReleaseUnheld();
  return frame;
}

GstMemory* Session::WrapFrame(const PVideoFrame& frame, gsize size) {
  const VideoFrameBuffer* buffer = frame->GetFrameBuffer();
  auto* lease = new Lease{shared_from_this(), new PVideoFrame(frame)};
  ++live_leases;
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
  --live_leases;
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
  output_ = PClip();
  source_ = PClip();
  input_ = nullptr;
}

int Session::Live() { return live_sessions.load(); }

int Session::LiveLeases() { return live_leases.load(); }

}  // namespace varkel::gst
