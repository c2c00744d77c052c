#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "runtime/clip_errors.h"
#include "y4m/y4m_lines.h"
#include "y4m/y4m_stream_kinds.h"

namespace varkel {

namespace {

using platform::File;

// Reads a stream's lines through a look-ahead filled in pieces of up to
// kLookAhead bytes, and its payloads from the look-ahead first, then
// straight into the caller's buffers: a large frame's bytes mostly bypass
// it, and small frames with parameters on their FRAME lines do not cost a
// read per byte.
class PipeReader {
 public:
  PipeReader(File file, std::string name) : file_(std::move(file)), name_(std::move(name)) {}

  // The stream header.
  // The first line; for a stream that is not y4m, as many bytes as name
  // the media file it is, as a file's first read holds them.
  std::string_view HeaderBytes() {
    LineBytes();
    while (!ended_ && !pending().starts_with(kY4mMagic) && pending().size() < kMediaSniffBytes) ReadAhead();
    return pending();
  }

  // The look-ahead, holding the next line whole, or as much of it as a
  // FrameLineDamage needs to judge it.
  std::string_view FrameLineBytes() { return LineBytes(); }

  bool input_ended() const { return ended_; }
  void Consume(size_t n) {
    head_ += n;
    offset_ += int64_t(n);
  }
  // Reads up to n bytes into dst; fewer only when the input ends.
  size_t Read(uint8_t* dst, size_t n) {
    size_t done = std::min(n, pending().size());
    std::memcpy(dst, buffer_.data() + head_, done);
    Consume(done);
    if (done < n && !ended_) {
      const size_t got = ReadingInput(name_, [&] { return file_.ReadFully(dst + done, n - done); });
      if (got < n - done) ended_ = true;
      done += got;
      offset_ += int64_t(got);
    }
    return done;
  }
  int64_t offset() const { return offset_; }

 private:
  static constexpr size_t kLookAhead = size_t(64) << 10;

  std::string_view pending() const { return std::string_view(buffer_).substr(head_); }

  std::string_view LineBytes() {
    while (!ended_ && pending().find('\n') == std::string_view::npos && pending().size() < kMaxY4mLineLength)
      ReadAhead();
    return pending();
  }

  // What the pipe has now, at least a byte, up to kLookAhead.
  void ReadAhead() {
    buffer_.erase(0, head_);
    head_ = 0;
    const size_t old = buffer_.size();
    buffer_.resize(old + kLookAhead);
    const size_t got = ReadingInput(name_, [&] { return file_.Read(buffer_.data() + old, kLookAhead); });
    buffer_.resize(old + got);
    if (got == 0) ended_ = true;
  }

  File file_;
  std::string name_;
  std::string buffer_;
  size_t head_ = 0;  // where the look-ahead starts in buffer_
  int64_t offset_ = 0;
  bool ended_ = false;
};

// A frame's bytes, grown as they arrive: pages are taken only as bytes are
// written into them, and growing copies only what has arrived, so that
// memory follows what the pipe sends, not what its header promises.
class FrameBytes {
 public:
  const uint8_t* data() const { return bytes_.get(); }
  uint8_t* data() { return bytes_.get(); }
  size_t size() const { return size_; }
  // Room for `size` bytes, of which the first `kept` are kept.
  void Grow(size_t size, size_t kept) {
    if (size <= size_) return;
    std::unique_ptr<uint8_t[]> grown(new uint8_t[size]);
    if (kept > 0) std::memcpy(grown.get(), bytes_.get(), kept);
    bytes_ = std::move(grown);
    size_ = size;
  }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
};

class PipeStream final : public Y4mStream {
 public:
  PipeStream(std::string name, Y4mHeader header, std::unique_ptr<PipeReader> reader, int window)
      : Y4mStream(std::move(name), std::move(header)), reader_(std::move(reader)), window_(size_t(std::max(window, 1))) {}

  bool length_known() const override { return false; }
  int frame_count() const override { return kOpenEndedFrameCount; }
  std::optional<StreamDamage> damage() const override {
    std::lock_guard lock(mutex_);
    return damage_;
  }
  std::optional<int> frames_read_to_end() const override {
    std::lock_guard lock(mutex_);
    if (!ended_ || read_error_) return std::nullopt;
    return int(base_ + int64_t(frames_.size()));
  }
  void KeepRecentFrames(int frames) override {
    std::lock_guard lock(mutex_);
    window_ = size_t(std::max(frames, 1));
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
      // already read while it waits on the pipe. The reader reads on while
      // others wait for later frames, so that the pipe is drained without
      // a hand-over between threads per frame.
      requested_ = std::max(requested_, wanted);
      if (reading_) {
        frame_read_.wait(lock);
      } else {
        do ReadFrame(lock);
        while (!ended_ && base_ + int64_t(frames_.size()) <= requested_);
      }
    }
    const auto& frame = frames_[size_t(wanted - base_)];
    return FramePayload{frame->data(), frame};
  }

 private:
  using Bytes = FrameBytes;

  // Reads the next frame with the lock released; the reader is owned by
  // whoever set reading_.
  void ReadFrame(std::unique_lock<std::mutex>& lock) {
    reading_ = true;
    const int64_t frame = base_ + int64_t(frames_.size());
    // The frame that leaves the window once this one is in leaves it now,
    // so that its buffer, when no one holds it, takes this frame.
    MoveOutOfWindow(window_ - 1);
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
    const std::string_view available = reader_->FrameLineBytes();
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
      bytes.Grow(step, arrived);
      arrived += reader_->Read(bytes.data() + arrived, step - arrived);
      if (arrived < step) break;
    }
    return arrived;
  }

  void Accept(std::shared_ptr<Bytes> bytes) {
    frames_.push_back(std::move(bytes));
    MoveOutOfWindow(window_);
    if (base_ + int64_t(frames_.size()) >= kOpenEndedFrameCount)
      Damaged(base_ + int64_t(frames_.size()), reader_->offset(), "more frames than the server handles");
  }

  // Keeps the last `kept` frames read; older ones become spare buffers.
  void MoveOutOfWindow(size_t kept) {
    while (frames_.size() > kept) {
      spare_.push_back(std::move(frames_.front()));
      frames_.pop_front();
      ++base_;
    }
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
    return std::make_shared<Bytes>();
  }

  std::unique_ptr<PipeReader> reader_;
  size_t window_;
  mutable std::mutex mutex_;
  std::deque<std::shared_ptr<Bytes>> frames_;  // frames base_, base_ + 1, ...
  std::vector<std::shared_ptr<Bytes>> spare_;
  int64_t base_ = 0;
  int64_t requested_ = 0;  // the latest frame asked for
  bool ended_ = false;
  std::optional<StreamDamage> damage_;
  std::condition_variable frame_read_;
  bool reading_ = false;
  std::exception_ptr read_error_;
};

}  // namespace

std::shared_ptr<Y4mStream> OpenPipeStream(std::string name, File file, int window) {
  file.EnlargePipeBuffer();
  auto reader = std::make_unique<PipeReader>(std::move(file), name);
  const std::string_view available = reader->HeaderBytes();
  const std::string_view line = HeaderLine(available, reader->input_ended());
  Y4mHeader header = ParseStreamHeader(line);
  reader->Consume(line.size() + 1);
  return std::make_shared<PipeStream>(std::move(name), std::move(header), std::move(reader), window);
}

}  // namespace varkel
