// Writing a clip as y4m: a header that tells the truth about the output,
// and frame records packed from the host's frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/varkel_host.h"
#include "platform/platform.h"
#include "y4m/y4m.h"

namespace varkel {

// The sample aspect ratio that keeps the display aspect ratio when a
// picture of in_w x in_h becomes out_w x out_h; unknown stays unknown.
Ratio KeepDisplayAspect(Ratio sar, int in_w, int in_h, int out_w, int out_h);

// The output stream header: W, H and F from the output clip, the aspect
// ratio adjusted, the input's C and X tags carried, and `interlace` ('p'
// for the field functions, whose frames each hold one field). An unknown
// aspect ratio is taken as square pixels, as players take it, when the
// pixels change shape (VarkelSelectTopFields: A1:2), since an unknown one
// on the output would show it squashed; it stays unknown when they keep it.
Y4mHeader OutputHeader(const VideoInfo& out, const Y4mHeader& input, char interlace);

class Y4mWriter {
 public:
  // Raises OutputError for a clip y4m cannot carry.
  Y4mWriter(const VideoInfo& out, const Y4mHeader& header);

  const std::string& header() const { return header_text_; }
  // Bytes of one frame record: the FRAME line and the payload.
  int64_t record_bytes() const { return record_bytes_; }
  // Packs `frame` as a record into `dst`.
  void Encode(const VideoFrame& frame, uint8_t* dst) const;

  // Appends the pieces of `frame`'s record, pointing into the frame (which
  // must outlive the write), one piece per plane where its rows are
  // contiguous.
  void Gather(const VideoFrame& frame, std::vector<platform::ByteSpan>& pieces) const;

 private:
  void CheckSize(const VideoFrame& frame) const;

  VideoInfo vi_;
  Y4mFrameShape shape_;
  std::string header_text_;
  int64_t record_bytes_ = 0;
};

}  // namespace varkel
