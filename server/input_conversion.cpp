/*
 * Decides whether a script needs its input converted to 8-bit 4:2:0, and supplies the clip that
 * does it. The decision comes from trying the script's first call on an empty clip of the input's
 * size, in its own format and then in CS_YV12. When conversion is chosen, NewInputClip puts a clip
 * between stream and script that fetches each frame, converts it field by field and keeps the
 * latest result. ConvertedHeader gives the matching header, so the callers must pass the same
 * decision to both.
 */
#include "server/input_conversion.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "conversion/field_conversion.h"
#include "runtime/memory_clip.h"
#include "runtime/script_error.h"
#include "server/errors.h"

namespace varkel {

namespace {

constexpr const char* kFieldAwareConversion = "-vf scale=interl=1,format=yuv420p";

// Whether the script's first call accepts a clip of this size and type.
bool FirstCallTakes(const Script& script, Environment& env, int width, int height, unsigned pixel_type) {
  VideoInfo vi;
  vi.width = width;
  vi.height = height;
  vi.pixel_type = int(pixel_type);
  vi.num_frames = 2;
  vi.fps_numerator = 25;
  vi.fps_denominator = 1;
  Script first;
  // Only the first call meets the input's format; later ones take what the call before them
  // returns. The script must have a call, which NeedsConversion checks before it probes.
  first.calls.push_back(script.calls.front());
  try {
    const ClipRef probe = std::make_shared<MemoryClip>(vi, nullptr);
    ApplyScript(first, probe, env);
    return true;
  } catch (const ScriptError&) {
    // Only a ScriptError counts as a refusal; any other exception passes through.
    return false;
  }
}

// The script's first call over 8-bit 4:2:0 of the input's size, which the
// conversion would give it: its refusal (of the size) passes through.
void RaiseSizeRefusal(const Script& script, Environment& env, int width, int height) {
  VideoInfo vi;
  vi.width = width;
  vi.height = height;
  vi.pixel_type = int(CS_YV12);
  vi.num_frames = 2;
  vi.fps_numerator = 25;
  vi.fps_denominator = 1;
  Script first;
  first.calls.push_back(script.calls.front());
  ApplyScript(first, std::make_shared<MemoryClip>(vi, nullptr), env);
}

PlanarLayout LayoutOf(const Y4mHeader& header) {
  PlanarLayout layout;
  layout.width = header.width;
  layout.height = header.height;
  layout.planes = header.format.planes;
  layout.subsample_w = header.format.subsample_w;
  layout.subsample_h = header.format.subsample_h;
  layout.bits = header.format.bits;
  layout.full_range = header.full_range;
  return layout;
}

void CheckConvertible(const Y4mHeader& input) {
  if (const std::string problem = FieldConversionProblem(LayoutOf(input)); !problem.empty())
    throw InputError("y4m: " + input.format.ffmpeg_name + " input: " + problem +
                     "; crop or pad it in ffmpeg first, or convert it there with " + kFieldAwareConversion);
}

// The input's frames through the field conversion, as 8-bit 4:2:0 frames
// of the host's own.
class ConvertedSourceClip final : public Clip {
 public:
  // conversion_ and vi_ are initialised from *stream_, so stream_ must stay declared before them.
  // Layout raises InputError for an input that cannot be converted before the FieldConversion is
  // built; InfoCommand comes here without ConvertForRun and depends on that check.
  ConvertedSourceClip(std::shared_ptr<Y4mStream> stream, int open_ended_frames)
      : stream_(std::move(stream)), conversion_(Layout(*stream_)), vi_(stream_->video_info()) {
    vi_.pixel_type = int(CS_YV12);
    if (!stream_->length_known()) vi_.num_frames = std::clamp(open_ended_frames, 1, kOpenEndedFrameCount);
    const Y4mFrameShape& shape = stream_->shape();
    ptrdiff_t offset = 0;
    // The payload holds its planes one after another without padding. For 720x576 4:2:2 10-bit,
    // two bytes a sample, luma has pitch 1440 and takes 829440 bytes, so U starts there; U has
    // pitch 720 and takes 414720, so V starts at 1244160.
    for (int p = 0; p < shape.planes; ++p) {
      offsets_[p] = offset;
      pitches_[p] = ptrdiff_t(shape.width[p]) * shape.bytes_per_sample;
      offset += pitches_[p] * shape.height[p];
    }
  }

  const VideoInfo& info() const override { return vi_; }
  PVideoFrame Frame(int n, Environment& env) override {
    // VarkelReduceBy2At60 asks for each frame twice in a row: converted once.
    if (last_frame_ && last_n_ == n) return last_frame_;
    // Let go of the last frame first, so that its buffer takes the next one.
    last_frame_ = nullptr;
    // If this throws, last_frame_ stays null, so the old last_n_ cannot match a frame that is no
    // longer held.
    last_frame_ = Converted(n, env);
    last_n_ = n;
    return last_frame_;
  }
  // Input with no marked field order counts as top field first, since only an explicit BFF mark
  // gives false.
  bool Parity(int) override { return !vi_.IsBFF(); }

 private:
  PVideoFrame Converted(int n, Environment& env) {
    const FramePayload payload = stream_->Fetch(n);
    ConstPlane from[3];
    // Only the planes the stream has are set; the output frame below gets all three whatever the
    // input has.
    for (int p = 0; p < stream_->shape().planes; ++p) from[p] = ConstPlane{payload.data + offsets_[p], pitches_[p]};
    PVideoFrame frame = env.NewFrame(vi_);
    const int planes[3] = {PLANAR_Y, PLANAR_U, PLANAR_V};
    WritablePlane to[3];
    for (int p = 0; p < 3; ++p) to[p] = WritablePlane{frame->GetWritePtr(planes[p]), frame->GetPitch(planes[p])};
    try {
      conversion_.Convert(from, to);
    } catch (const ConversionError& e) {
      throw InputError(std::string("y4m: ") + e.what());
    }
    return frame;
  }

  static PlanarLayout Layout(const Y4mStream& stream) {
    CheckConvertible(stream.header());
    return LayoutOf(stream.header());
  }

  HostClipCount counted_;
  std::shared_ptr<Y4mStream> stream_;
  FieldConversion conversion_;
  VideoInfo vi_;
  ptrdiff_t offsets_[3] = {}, pitches_[3] = {};
  int last_n_ = -1;
  PVideoFrame last_frame_;
};

}  // namespace

bool NeedsConversion(const Y4mHeader& input, const Script& script, Environment& env) {
  if (input.format.is_8bit_420() || script.calls.empty()) return false;
  if (input.format.pixel_type == 0) return true;
  // Both probes must agree. If the first call refuses 8-bit 4:2:0 as well, converting would not
  // help, so the answer is no and the script's own refusal of the input surfaces when the chain is
  // built.
  return !FirstCallTakes(script, env, input.width, input.height, input.format.pixel_type) &&
         FirstCallTakes(script, env, input.width, input.height, CS_YV12);
}

bool ConvertForRun(const Y4mHeader& input, const Script& script, Environment& env, bool refuse_conversion) {
  if (!NeedsConversion(input, script, env)) return false;
  // This comes before the --no-convert refusal, whose advice to convert would not help with a size
  // the function refuses. For a format with a pixel type, NeedsConversion has already seen the
  // call take CS_YV12; for one without, this is the first time the size is tried.
  RaiseSizeRefusal(script, env, input.width, input.height);
  if (refuse_conversion) throw InputError("y4m: " + ConversionRefusal(input));
  CheckConvertible(input);
  return true;
}

std::string ConversionNotice(const Y4mFormat& format) {
  return "converting " + format.Description() + " to 8-bit 4:2:0, field by field" +
         (format.alpha ? ", dropping the alpha plane" : "");
}

std::string ConversionRefusal(const Y4mHeader& input) {
  return "the input is " + input.format.ffmpeg_name + " (C" + input.chroma +
         ") and the functions take yuv420p; without --no-convert varkel converts it field by field, or convert it "
         "in ffmpeg with " + kFieldAwareConversion + ", which keeps the fields apart";
}

Y4mHeader ConvertedHeader(const Y4mHeader& input) {
  Y4mHeader header = input;
  header.chroma = "420mpeg2";
  header.pixel_type = CS_YV12;
  // Looked up from the chroma tag just set, so that tag must be one FormatOfChroma knows; the
  // result is dereferenced unchecked.
  header.format = *FormatOfChroma(header.chroma);
  // The YSCSS extension repeats the chroma format and would contradict the new tag if left alone.
  // Interlace, aspect and the other extensions stay as copied.
  for (std::string& x : header.extensions)
    if (x.starts_with("YSCSS=")) x = "YSCSS=420MPEG2";
  return header;
}

ClipRef NewInputClip(std::shared_ptr<Y4mStream> stream, int open_ended_frames, bool convert) {
  if (!convert) return NewY4mSourceClip(std::move(stream), open_ended_frames);
  return std::make_shared<ConvertedSourceClip>(std::move(stream), open_ended_frames);
}

}  // namespace varkel
