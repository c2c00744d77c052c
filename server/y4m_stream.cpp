#include "y4m_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string_view>
#include <vector>

#include "errors.h"
#include "platform.h"

namespace varkel {

namespace {

// Where the next line of a stream ends, judged from the bytes available at
// its start (at most kMaxY4mLineLength of them are looked at).
struct LineEnd {
  enum Kind { kComplete, kTooLong, kCutShort } kind;
  size_t length = 0;  // of the line without its '\n', when complete
};

LineEnd FindLineEnd(std::string_view available, bool stream_ends_here) {
  const std::string_view window = available.substr(0, kMaxY4mLineLength);
  const size_t newline = window.find('\n');
  if (newline != std::string_view::npos) return {LineEnd::kComplete, newline};
  if (available.size() >= kMaxY4mLineLength || !stream_ends_here) return {LineEnd::kTooLong};
  return {LineEnd::kCutShort};
}

std::string_view HeaderLine(std::string_view available, bool stream_ends_here) {
  if (available.empty()) throw InputError("y4m: the input is empty; a y4m stream begins with a YUV4MPEG2 header");
  const LineEnd end = FindLineEnd(available, stream_ends_here);
  if (end.kind == LineEnd::kComplete) return available.substr(0, end.length);
  if (!available.starts_with(kY4mMagic)) ParseStreamHeader(available.substr(0, 64));  // says it is not y4m
  if (end.kind == LineEnd::kTooLong)
    throw InputError("y4m: header too long: no end of line within " + std::to_string(kMaxY4mLineLength) + " bytes");
  throw InputError("y4m: the stream header has no end of line (the input ends after " +
                   std::to_string(available.size()) + " bytes)");
}

// Why the frame whose FRAME line starts `available` cannot be read, or
// nullopt with its line length in `line_length`.
std::optional<std::string> FrameLineDamage(std::string_view available, bool stream_ends_here, size_t& line_length) {
  const size_t magic_length = std::min(available.size(), kFrameMagic.size());
  if (available.substr(0, magic_length) != kFrameMagic.substr(0, magic_length))
    return FrameLineProblem(available.substr(0, kFrameMagic.size() + 8));
  const LineEnd end = FindLineEnd(available, stream_ends_here);
  if (end.kind == LineEnd::kTooLong)
    return "FRAME line too long: no end of line within " + std::to_string(kMaxY4mLineLength) + " bytes";
  if (end.kind == LineEnd::kCutShort) return std::string("the stream ends inside a FRAME line");
  if (auto problem = FrameLineProblem(available.substr(0, end.length))) return problem;
  line_length = end.length + 1;
  return std::nullopt;
}

std::string CutShort(int64_t arrived, int64_t expected) {
  return "frame cut short: " + std::to_string(arrived) + " of its " + std::to_string(expected) + " bytes arrived";
}

using platform::File;
using platform::FileKind;

File OpenInput(const std::string& path, FileKind& kind) {
  File file;
  try {
    file = path == "-" ? File::Standard(platform::StandardStream::kInput) : File::OpenForReading(path);
  } catch (const platform::Error& e) {
    throw InputError("cannot open input " + path + ": " + e.what());
  }
  try {
    kind = file.kind();
  } catch (const platform::Error& e) {
    throw InputError("cannot read input " + path + ": " + e.what());
  }
  if (kind == FileKind::kDirectory) throw InputError("cannot read input " + path + ": it is a directory");
  return file;
}

// ---------------------------------------------------------------------------
// A regular file, mapped whole and indexed.

class Mapping {
 public:
  Mapping(const File& file, size_t size, const std::string& name) {
    try {
      region_ = platform::MappedRegion::Map(file, 0, size);
    } catch (const platform::Error& e) {
      throw InputError("cannot map input " + name + ": " + e.what());
    }
  }
  const uint8_t* data() const { return region_.data(); }
  size_t size() const { return region_.size(); }

 private:
  platform::MappedRegion region_;
};

class MappedStream final : public Y4mStream {
 public:
  MappedStream(std::string name, Y4mHeader header, std::shared_ptr<const Mapping> mapping, size_t begin,
               size_t frames_start)
      : Y4mStream(std::move(name), std::move(header)), mapping_(std::move(mapping)) {
    Index(begin, frames_start);
  }

  bool length_known() const override { return true; }
  int frame_count() const override { return int(payloads_.size()); }
  std::optional<StreamDamage> damage() const override { return damage_; }

  FramePayload Fetch(int n) override {
    if (payloads_.empty()) throw EndOfStream();
    const size_t index = size_t(std::clamp(n, 0, int(payloads_.size()) - 1));
    return FramePayload{mapping_->data() + payloads_[index], mapping_};
  }

 private:
  void Index(size_t begin, size_t pos) {
    const size_t end = mapping_->size();
    const auto bytes = reinterpret_cast<const char*>(mapping_->data());
    const int64_t frame_bytes = shape().bytes;
    while (pos < end) {
      const int64_t frame = int64_t(payloads_.size());
      if (frame >= kOpenEndedFrameCount) {
        damage_ = StreamDamage{frame, int64_t(pos - begin), "more frames than the server handles"};
        return;
      }
      const std::string_view available(bytes + pos, end - pos);
      size_t line_length = 0;
      if (auto problem = FrameLineDamage(available, true, line_length)) {
        damage_ = StreamDamage{frame, int64_t(pos - begin), *problem};
        return;
      }
      const size_t arrived = end - pos - line_length;
      if (int64_t(arrived) < frame_bytes) {
        damage_ = StreamDamage{frame, int64_t(pos - begin), CutShort(int64_t(arrived), frame_bytes)};
        return;
      }
      payloads_.push_back(pos + line_length);
      pos += line_length + size_t(frame_bytes);
    }
  }

  std::shared_ptr<const Mapping> mapping_;
  std::vector<size_t> payloads_;  // offsets into the mapping
  std::optional<StreamDamage> damage_;
};

// ---------------------------------------------------------------------------
// A pipe (or anything not seekable), read as frames are asked for.

class BufferedReader {
 public:
  BufferedReader(File file, std::string name)
      : file_(std::move(file)), name_(std::move(name)), buffer_(size_t(1) << 20) {}

  // The buffered bytes, after reading until they hold `wanted` bytes or a
  // '\n' within them, or the input ends.
  std::string_view FillForLine(size_t wanted) {
    while (!at_end_ && std::string_view(Begin(), Buffered()).substr(0, wanted).find('\n') == std::string_view::npos &&
           Buffered() < wanted)
      ReadMore();
    return {Begin(), Buffered()};
  }
  bool at_end() const { return at_end_ && Buffered() == 0; }
  bool input_ended() const { return at_end_; }
  void Consume(size_t n) {
    start_ += n;
    offset_ += int64_t(n);
  }
  // Reads up to n bytes into dst; fewer only when the input ends.
  size_t Read(uint8_t* dst, size_t n) {
    size_t done = std::min(n, Buffered());
    std::memcpy(dst, Begin(), done);
    Consume(done);
    while (done < n && !at_end_) {
      const int64_t got = ReadSome(dst + done, n - done);
      done += size_t(got);
      offset_ += got;
    }
    return done;
  }
  int64_t offset() const { return offset_; }

 private:
  const char* Begin() const { return reinterpret_cast<const char*>(buffer_.data()) + start_; }
  size_t Buffered() const { return end_ - start_; }
  void ReadMore() {
    if (start_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + start_, Buffered());
      end_ -= start_;
      start_ = 0;
    }
    end_ += size_t(ReadSome(buffer_.data() + end_, buffer_.size() - end_));
  }
  int64_t ReadSome(uint8_t* dst, size_t n) {
    size_t got = 0;
    try {
      got = file_.Read(dst, n);
    } catch (const platform::Error& e) {
      throw InputError("cannot read input " + name_ + ": " + e.what());
    }
    if (got == 0) at_end_ = true;
    return int64_t(got);
  }

  File file_;
  std::string name_;
  std::vector<uint8_t> buffer_;
  size_t start_ = 0, end_ = 0;
  int64_t offset_ = 0;
  bool at_end_ = false;
};

class PipeStream final : public Y4mStream {
 public:
  PipeStream(std::string name, Y4mHeader header, std::unique_ptr<BufferedReader> reader, int window)
      : Y4mStream(std::move(name), std::move(header)),
        reader_(std::move(reader)),
        window_(size_t(std::max(window, 2))) {}

  bool length_known() const override { return false; }
  int frame_count() const override { return kOpenEndedFrameCount; }
  std::optional<StreamDamage> damage() const override {
    std::lock_guard lock(mutex_);
    return damage_;
  }

  FramePayload Fetch(int n) override {
    std::unique_lock lock(mutex_);
    const int64_t wanted = std::max(n, 0);
    for (;;) {
      if (wanted < base_)
        throw InputError("y4m: frame " + std::to_string(wanted) + " of " + this->name() +
                         " was asked for after the pipe had moved on to frame " +
                         std::to_string(base_ + int64_t(frames_.size()) - 1) + "; a pipe keeps only the last " +
                         std::to_string(window_) + " frames (read from a file to seek freely)");
      if (wanted < base_ + int64_t(frames_.size())) break;
      if (ended_) {
        if (read_error_) std::rethrow_exception(read_error_);
        throw EndOfStream();
      }
      // One reader at a time, in order; the others go on serving frames
      // already read while it waits on the pipe.
      if (reading_) frame_read_.wait(lock);
      else ReadFrame(lock);
    }
    const auto& frame = frames_[size_t(wanted - base_)];
    return FramePayload{frame->data(), frame};
  }

 private:
  using Bytes = std::vector<uint8_t>;

  // Reads the next frame with the lock released; the reader is owned by
  // whoever set reading_.
  void ReadFrame(std::unique_lock<std::mutex>& lock) {
    reading_ = true;
    const int64_t frame = base_ + int64_t(frames_.size());
    std::shared_ptr<Bytes> bytes = SpareBuffer();
    lock.unlock();
    std::optional<StreamDamage> damage;
    bool at_end = false;
    std::exception_ptr error;
    try {
      damage = ReadInto(frame, *bytes, at_end);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    reading_ = false;
    frame_read_.notify_all();
    if (error) {
      read_error_ = error;
      ended_ = true;
    } else if (damage) {
      damage_ = std::move(damage);
      ended_ = true;
    } else if (at_end) {
      ended_ = true;
    } else {
      Accept(std::move(bytes));
    }
  }

  // The damage that ended the stream at `frame`, or nullopt when the frame
  // arrived whole or the stream ended cleanly before it (`at_end`).
  std::optional<StreamDamage> ReadInto(int64_t frame, Bytes& bytes, bool& at_end) {
    const int64_t start = reader_->offset();
    const std::string_view available = reader_->FillForLine(kMaxY4mLineLength);
    if (available.empty() && reader_->input_ended()) {
      at_end = true;
      return std::nullopt;
    }
    size_t line_length = 0;
    if (auto problem = FrameLineDamage(available, reader_->input_ended(), line_length))
      return StreamDamage{frame, start, *problem};
    reader_->Consume(line_length);
    const size_t total = size_t(shape().bytes);
    const size_t arrived = ReadGrowing(bytes, total);
    if (arrived < total) return StreamDamage{frame, start, CutShort(int64_t(arrived), int64_t(total))};
    return std::nullopt;
  }

  // Reads up to `total` bytes, growing the buffer as they arrive, so that a
  // header promising huge frames costs memory only for what is really sent.
  size_t ReadGrowing(Bytes& bytes, size_t total) {
    constexpr size_t kFirstStep = size_t(4) << 20;
    size_t arrived = 0;
    while (arrived < total) {
      const size_t step = std::min(total, std::max(2 * arrived, kFirstStep));
      if (bytes.size() < step) bytes.resize(step);
      arrived += reader_->Read(bytes.data() + arrived, step - arrived);
      if (arrived < step) break;
    }
    return arrived;
  }

  void Accept(std::shared_ptr<Bytes> bytes) {
    frames_.push_back(std::move(bytes));
    if (frames_.size() > window_) {
      spare_.push_back(std::move(frames_.front()));
      frames_.pop_front();
      ++base_;
    }
    if (base_ + int64_t(frames_.size()) >= kOpenEndedFrameCount)
      Damaged(base_ + int64_t(frames_.size()), reader_->offset(), "more frames than the server handles");
  }

  void Damaged(int64_t frame, int64_t offset, std::string what) {
    damage_ = StreamDamage{frame, offset, std::move(what)};
    ended_ = true;
  }

  // A buffer no frame handle refers to any more, or a new one.
  std::shared_ptr<Bytes> SpareBuffer() {
    for (auto it = spare_.begin(); it != spare_.end(); ++it) {
      if (it->use_count() == 1) {
        auto bytes = std::move(*it);
        spare_.erase(it);
        return bytes;
      }
    }
    std::erase_if(spare_, [](const auto& b) { return b.use_count() == 1; });
    return std::make_shared<Bytes>();
  }

  std::unique_ptr<BufferedReader> reader_;
  const size_t window_;
  mutable std::mutex mutex_;
  std::deque<std::shared_ptr<Bytes>> frames_;  // frames base_, base_ + 1, ...
  std::vector<std::shared_ptr<Bytes>> spare_;
  int64_t base_ = 0;
  bool ended_ = false;
  std::optional<StreamDamage> damage_;
  std::condition_variable frame_read_;
  bool reading_ = false;
  std::exception_ptr read_error_;
};

// ---------------------------------------------------------------------------

class Y4mSourceClip final : public IClip {
 public:
  explicit Y4mSourceClip(std::shared_ptr<Y4mStream> stream) : stream_(std::move(stream)), vi_(stream_->video_info()) {
    const Y4mFrameShape& shape = stream_->shape();
    int offset = 0;
    PlaneLayout* planes[3] = {&y_, &u_, &v_};
    for (int p = 0; p < shape.planes; ++p) {
      *planes[p] = PlaneLayout{offset, shape.width[p], shape.width[p], shape.height[p]};
      offset += shape.width[p] * shape.height[p];
    }
    bytes_ = offset;
  }

  PVideoFrame GetFrame(int n, IScriptEnvironment*) override {
    FramePayload payload = stream_->Fetch(n);
    std::erase_if(slots_, [](const std::unique_ptr<Slot>& slot) { return slot->hold->RefCount() == 1; });
    auto slot = std::make_unique<Slot>();
    slot->payload = std::move(payload);
    slot->buffer = std::make_unique<VideoFrameBuffer>(const_cast<uint8_t*>(slot->payload.data), bytes_);
    slot->frame = std::make_unique<VideoFrame>(slot->buffer.get(), y_, u_, v_);
    slot->hold = PVideoFrame(slot->frame.get());
    PVideoFrame frame = slot->hold;
    slots_.push_back(std::move(slot));
    return frame;
  }
  bool GetParity(int) override { return !vi_.IsBFF(); }
  void GetAudio(void*, int64_t, int64_t, IScriptEnvironment*) override {}
  void SetCacheHints(int, int) override {}
  const VideoInfo& GetVideoInfo() override { return vi_; }

 private:
  // A served frame. The clip keeps a handle of its own, so that no filter
  // sees the frame as writable: its bytes belong to the stream.
  struct Slot {
    FramePayload payload;
    std::unique_ptr<VideoFrameBuffer> buffer;
    std::unique_ptr<VideoFrame> frame;
    PVideoFrame hold;
  };

  std::shared_ptr<Y4mStream> stream_;
  VideoInfo vi_;
  PlaneLayout y_, u_, v_;
  int bytes_ = 0;
  std::vector<std::unique_ptr<Slot>> slots_;
};

}  // namespace

Y4mStream::Y4mStream(std::string name, Y4mHeader header)
    : name_(std::move(name)),
      header_(std::move(header)),
      shape_(ShapeOfY4mFrame(header_.pixel_type, header_.width, header_.height)) {}

VideoInfo Y4mStream::video_info() const {
  VideoInfo vi;
  vi.width = header_.width;
  vi.height = header_.height;
  vi.fps_numerator = header_.rate.num;
  vi.fps_denominator = header_.rate.den;
  vi.num_frames = frame_count();
  vi.pixel_type = int(header_.pixel_type);
  vi.image_type = header_.image_type();
  return vi;
}

std::shared_ptr<Y4mStream> OpenY4mStream(const std::string& path, int pipe_window) {
  FileKind kind = FileKind::kMissing;
  File file = OpenInput(path, kind);
  const std::string name = path == "-" ? "standard input" : path;
  if (kind == FileKind::kRegular) {
    // Standard input redirected from a file starts where its offset stands.
    const int64_t begin = file.Position();
    if (begin >= 0) {
      auto mapping = std::make_shared<const Mapping>(file, size_t(file.Size()), name);
      const std::string_view all(reinterpret_cast<const char*>(mapping->data()), mapping->size());
      const std::string_view available = all.substr(std::min(size_t(begin), all.size()));
      const std::string_view line = HeaderLine(available, true);
      Y4mHeader header = ParseStreamHeader(line);
      return std::make_shared<MappedStream>(name, std::move(header), std::move(mapping), size_t(begin),
                                            size_t(begin) + line.size() + 1);
    }
  }
  file.EnlargePipeBuffer();
  auto reader = std::make_unique<BufferedReader>(std::move(file), name);
  const std::string_view available = reader->FillForLine(kMaxY4mLineLength);
  const std::string_view line = HeaderLine(available, reader->input_ended());
  Y4mHeader header = ParseStreamHeader(line);
  reader->Consume(line.size() + 1);
  return std::make_shared<PipeStream>(name, std::move(header), std::move(reader), pipe_window);
}

PClip NewY4mSourceClip(std::shared_ptr<Y4mStream> stream) { return PClip(new Y4mSourceClip(std::move(stream))); }

}  // namespace varkel
