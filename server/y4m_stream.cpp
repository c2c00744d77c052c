#include "y4m_stream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "borrowed_frame.h"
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

constexpr int64_t kDefaultWindowBytes = int64_t(8) << 20;
constexpr int64_t kMaxInputWindowBytes = int64_t(1) << 40;
// Frames smaller than this are read, a window at a time, rather than
// mapped: asking the file's size before every frame, which a mapping
// needs to turn a shrunk file into damage rather than SIGBUS, would cost
// more than serving a small frame. Read windows are at most a MiB.
constexpr int64_t kMappedFrameBytes = int64_t(256) << 10;
constexpr int64_t kReadWindowBytes = int64_t(1) << 20;

// What `read` returns; a failure of the system becomes the input's error.
template <typename F>
auto ReadingInput(const std::string& name, F read) {
  try {
    return read();
  } catch (const platform::Error& e) {
    throw InputError("cannot read input " + name + ": " + e.what());
  }
}

// Up to kMaxY4mLineLength bytes at `offset` of a regular file, and whether
// the file ends within them.
std::string LineBytesAt(const File& file, const std::string& name, int64_t offset, bool& file_ends) {
  std::string bytes(kMaxY4mLineLength, '\0');
  const size_t got = ReadingInput(name, [&] { return file.ReadAt(offset, bytes.data(), bytes.size()); });
  bytes.resize(got);
  file_ends = got < kMaxY4mLineLength;
  return bytes;
}

File OpenInput(const std::string& path, FileKind& kind) {
  File file;
  try {
    file = path == "-" ? File::Standard(platform::StandardStream::kInput) : File::OpenForReading(path);
  } catch (const platform::Error& e) {
    throw InputError(std::string(path == "-" ? "cannot read input " : "cannot open input ") + path + ": " + e.what());
  }
  kind = ReadingInput(path, [&] { return file.kind(); });
  // Refused here, where the message can name the cause, rather than at the first read.
  if (kind == FileKind::kDirectory) throw InputError("cannot read input " + path + ": it is a directory");
  return file;
}

// ---------------------------------------------------------------------------
// A regular file, mapped a window at a time.

// Buffers for read windows, kept for the next windows: a fresh buffer costs
// page faults, and windows are freed on whichever thread held them last,
// where the allocator would not hand the memory back to the reader.
class ReadBuffers {
 public:
  struct Buffer {
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0;
  };
  // Room for every buffer kept is made up front: giving one back happens in
  // a window's destructor, which must not run out of memory.
  ReadBuffers() { free_.reserve(kKept); }
  Buffer Take(size_t size) {
    {
      std::lock_guard lock(mutex_);
      for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (it->capacity < size) continue;
        Buffer buffer = std::move(*it);
        free_.erase(it);
        return buffer;
      }
    }
    return Buffer{std::unique_ptr<uint8_t[]>(new uint8_t[size]), size};
  }
  void Give(Buffer buffer) noexcept {
    std::lock_guard lock(mutex_);
    if (free_.size() < kKept) free_.push_back(std::move(buffer));
  }

 private:
  static constexpr size_t kKept = 8;
  std::mutex mutex_;
  std::vector<Buffer> free_;
};

// A few consecutive frames mapped (or, when small, read) together; the
// frames served from it keep it alive, and it is unmapped or its buffer
// given back when the last of them goes.
struct Window {
  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window() {
    if (read.bytes && buffers) buffers->Give(std::move(read));
  }

  std::shared_ptr<std::atomic<bool>> lost;  // outlives the region
  platform::MappedRegion region;
  ReadBuffers::Buffer read;
  std::shared_ptr<ReadBuffers> buffers;
  const uint8_t* data = nullptr;
  int64_t size = 0;    // bytes held; short of the frames' when the file shrank
  int64_t offset = 0;  // of data in the file
  // Where FRAME lines carry parameters: each frame's payload offset, from
  // the window's first frame on, as far as the window holds whole frames.
  int64_t first = 0;
  std::vector<int64_t> payloads;
};

// Lines of a file read in large pieces, for a scan of many small frames,
// or a line at a time where frames are large.
class LineScanner {
 public:
  LineScanner(const File& file, const std::string& name, size_t piece)
      : file_(file), name_(name), piece_(std::max(piece, kMaxY4mLineLength)) {}

  // Up to kMaxY4mLineLength bytes at `offset`, and whether the file ends
  // within them.
  std::string_view At(int64_t offset, bool& file_ends) {
    const bool inside = offset >= start_ && offset <= start_ + int64_t(bytes_.size());
    if (!inside || (!at_end_ && start_ + int64_t(bytes_.size()) - offset < int64_t(kMaxY4mLineLength))) {
      platform::CheckInterrupt();
      bytes_.resize(piece_);
      const size_t got = ReadingInput(name_, [&] { return file_.ReadAt(offset, bytes_.data(), bytes_.size()); });
      bytes_.resize(got);
      start_ = offset;
      at_end_ = got < piece_;
    }
    const size_t at = size_t(offset - start_);
    const size_t left = bytes_.size() - at;
    file_ends = at_end_ && left < kMaxY4mLineLength;
    return std::string_view(bytes_).substr(at, std::min(left, kMaxY4mLineLength));
  }

 private:
  const File& file_;
  const std::string& name_;
  const size_t piece_;
  std::string bytes_;
  int64_t start_ = -1;
  bool at_end_ = false;
};

class FileStream final : public Y4mStream {
 public:
  FileStream(std::string name, Y4mHeader header, File file, int64_t begin, int64_t frames_start)
      : Y4mStream(std::move(name), std::move(header)), file_(std::move(file)), begin_(begin),
        frames_start_(frames_start) {
    mapped_ = shape().bytes >= kMappedFrameBytes;
    const int64_t configured = InputWindowBytes();
    const int64_t window = mapped_ ? configured : std::min(configured, kReadWindowBytes);
    frames_per_window_ = std::max<int64_t>(1, window / RecordBytes());
    Index();
  }

  // A file whose FRAME lines turned out to carry parameters after the size
  // had given its length is as long as its frames, found as they are read.
  bool length_known() const override { return !relaid_.load(); }
  int frame_count() const override { return int(count_.load()); }
  std::optional<StreamDamage> damage() const override {
    std::lock_guard lock(mutex_);
    return damage_;
  }
  std::optional<int> frames_read_to_end() const override {
    if (!relaid_.load()) return std::nullopt;
    return int(count_.load());
  }

  void ConfirmServedFrames() override {
    if (!lost_->load(std::memory_order_relaxed)) return;
    const int64_t size = CurrentSize();
    const int64_t count = count_.load();
    int64_t first_lost = 0, offset = size;
    if (fixed_records_.load()) {
      first_lost = std::clamp<int64_t>((size - frames_start_) / RecordBytes(), 0, count);
      offset = FixedLine(first_lost);
    } else {
      // The last window that starts before the end, then its frames.
      const size_t window = size_t(std::max<ptrdiff_t>(
          std::partition_point(marks_.begin(), marks_.end(), [&](int64_t mark) { return mark < size; }) -
              marks_.begin() - 1,
          0));
      first_lost = int64_t(window) * frames_per_window_;
      int64_t line = window < marks_.size() ? marks_[window] : frames_start_;
      while (first_lost < count) {
        bool ends = false;
        const std::string bytes = LineBytesAt(file_, name(), line, ends);
        size_t line_length = 0;
        if (FrameLineDamage(bytes, ends, line_length) || line + int64_t(line_length) + shape().bytes > size) break;
        line += int64_t(line_length) + shape().bytes;
        ++first_lost;
      }
      if (first_lost < count) offset = line;
    }
    Damaged(first_lost, offset,
            "the input file shrank while it was served: it now ends at byte " + std::to_string(size - begin_));
    // The frames served so far lie wholly within what the file still holds:
    // they are intact, whatever page beyond them was lost (a window's later
    // FRAME lines are read when it is made). The damage stops the frames
    // from the first one lost.
    if (last_fetched_.load() < first_lost) return;
    throw EndOfStream();
  }

  FramePayload Fetch(int n) override {
    const int64_t count = count_.load();
    if (count == 0) throw EndOfStream();
    int64_t frame = std::max<int64_t>(n, 0);
    if (frame >= count) {
      if (relaid_.load()) throw EndOfStream();
      frame = count - 1;
    }
    {
      std::lock_guard lock(mutex_);
      if (damage_ && damage_->frame <= frame) throw EndOfStream();
    }
    for (int64_t seen = last_fetched_.load(); frame > seen && !last_fetched_.compare_exchange_weak(seen, frame);) {
    }
    if (!fixed_records_.load()) return FetchScanned(frame);
    const int64_t payload = FixedLine(frame) + int64_t(kBareFrameLine.size());
    if (mapped_) CheckStillHeld(frame, FixedLine(frame), payload + shape().bytes, CurrentSize());
    std::shared_ptr<const Window> window = WindowOf(frame / frames_per_window_);
    if (!mapped_) CheckStillHeld(frame, FixedLine(frame), payload + shape().bytes, window->offset + window->size);
    const auto* bytes = window->data + (payload - window->offset);
    if (std::string_view(reinterpret_cast<const char*>(bytes) - kBareFrameLine.size(), kBareFrameLine.size()) !=
        kBareFrameLine) {
      // FRAME lines with parameters after bare ones: the frames from here
      // on are found by their lines.
      Relay(frame);
      return Fetch(n);
    }
    return FramePayload{bytes, std::move(window)};
  }

 private:
  FramePayload FetchScanned(int64_t frame) {
    std::shared_ptr<const Window> window = WindowOf(frame / frames_per_window_);
    const size_t at = size_t(frame - window->first);
    // The window ends short of the frame: the damage is recorded.
    if (at >= window->payloads.size()) throw EndOfStream();
    const int64_t payload = window->payloads[at];
    return FramePayload{window->data + (payload - window->offset), std::move(window)};
  }

  // A frame past what the file now holds is damage, not a fault.
  void CheckStillHeld(int64_t frame, int64_t line, int64_t end, int64_t held) {
    if (end <= held) return;
    Damaged(frame, line, Shrank());
    throw EndOfStream();
  }
  std::string Shrank() const {
    return "the input file shrank while it was served: it now ends at byte " + std::to_string(CurrentSize() - begin_);
  }

  int64_t RecordBytes() const { return int64_t(kBareFrameLine.size()) + shape().bytes; }
  int64_t FixedLine(int64_t frame) const { return frames_start_ + frame * RecordBytes(); }

  int64_t CurrentSize() const {
    return ReadingInput(name(), [&] { return file_.Size(); });
  }

  // The frame count, from the size when the FRAME lines are all bare (the
  // first and the last are, and the size is a whole number of frames),
  // else from a scan of the FRAME lines.
  void Index() {
    const int64_t size = CurrentSize();
    bool ends = false;
    const std::string first = frames_start_ < size ? LineBytesAt(file_, name(), frames_start_, ends) : std::string();
    const int64_t available = std::max<int64_t>(size - frames_start_, 0);
    const int64_t count = available / RecordBytes();
    bool fixed = available % RecordBytes() == 0 && (count == 0 || std::string_view(first).starts_with(kBareFrameLine));
    if (fixed && count > 1) {
      const std::string last = LineBytesAt(file_, name(), FixedLine(count - 1), ends);
      fixed = std::string_view(last).starts_with(kBareFrameLine);
    }
    fixed_records_ = fixed;
    if (!fixed) return Scan(0, frames_start_, size);
    count_ = std::min<int64_t>(count, kOpenEndedFrameCount);
    if (count > kOpenEndedFrameCount)
      damage_ = StreamDamage{count_, FixedLine(count_) - begin_, "more frames than the server handles"};
  }

  // Counts the frames from `frame`, whose line is at `line`, to the end or
  // the damage, marking where each window starts. Interruptible: a long
  // file of small frames takes a while.
  void Scan(int64_t frame, int64_t line, int64_t size) {
    const bool small = RecordBytes() * 4 <= kReadWindowBytes;
    LineScanner scanner(file_, name(), small ? size_t(kReadWindowBytes) : kMaxY4mLineLength);
    std::optional<StreamDamage> damage;
    for (; line < size; ++frame) {
      if (frame >= kOpenEndedFrameCount) {
        damage = StreamDamage{frame, line - begin_, "more frames than the server handles"};
        break;
      }
      if (frame % frames_per_window_ == 0) marks_.push_back(line);
      if (frame % 4096 == 0) platform::CheckInterrupt();
      bool ends = false;
      const std::string_view bytes = scanner.At(line, ends);
      size_t line_length = 0;
      if (auto problem = FrameLineDamage(bytes, ends, line_length)) {
        damage = StreamDamage{frame, line - begin_, *problem};
        break;
      }
      const int64_t arrived = size - line - int64_t(line_length);
      if (arrived < shape().bytes) {
        damage = StreamDamage{frame, line - begin_, CutShort(arrived, shape().bytes)};
        break;
      }
      line += int64_t(line_length) + shape().bytes;
    }
    end_ = line;
    count_ = frame;
    std::lock_guard lock(mutex_);
    damage_ = std::move(damage);
  }

  // Leaves the size's count for a scan from `frame`, whose FRAME line has
  // parameters. The frames before it are where the size placed them; those
  // after may be fewer than it promised, so the length is no longer known.
  void Relay(int64_t frame) {
    std::lock_guard relay(relay_mutex_);
    if (!fixed_records_.load()) return;
    for (int64_t first = 0; first < frame; first += frames_per_window_) marks_.push_back(FixedLine(first));
    Scan(frame, FixedLine(frame), CurrentSize());
    {
      std::lock_guard lock(mutex_);
      // Windows laid out by the size are wrong from here on.
      live_.clear();
      recent_[0] = recent_[1] = nullptr;
      recent_index_[0] = recent_index_[1] = -1;
    }
    relaid_ = true;
    fixed_records_ = false;
  }

  void Damaged(int64_t frame, int64_t offset, std::string what) {
    std::lock_guard lock(mutex_);
    if (!damage_ || frame < damage_->frame) damage_ = StreamDamage{frame, offset - begin_, std::move(what)};
  }

  // The window's frames, their FRAME lines included, mapped or read. The two
  // windows served last stay mapped for the requests that follow; older
  // ones live only as long as a frame served from them.
  std::shared_ptr<const Window> WindowOf(int64_t index) {
    {
      std::lock_guard lock(mutex_);
      if (auto window = CachedWindow(index)) return Remember(index, std::move(window));
    }
    // Mapped or read with the lock released, so that other threads go on
    // serving frames from windows already there.
    std::shared_ptr<const Window> fresh = NewWindow(index);
    std::lock_guard lock(mutex_);
    if (auto window = CachedWindow(index)) return Remember(index, std::move(window));
    std::erase_if(live_, [](const auto& entry) { return entry.second.expired(); });
    live_[index] = fresh;
    return Remember(index, std::move(fresh));
  }

  // The window if some frame served from it still holds it; under mutex_.
  std::shared_ptr<const Window> CachedWindow(int64_t index) const {
    for (int i = 0; i < 2; ++i)
      if (recent_[i] && recent_index_[i] == index) return recent_[i];
    const auto it = live_.find(index);
    return it == live_.end() ? nullptr : it->second.lock();
  }

  // Keeps the two windows served last for the requests that follow; under
  // mutex_.
  std::shared_ptr<const Window> Remember(int64_t index, std::shared_ptr<const Window> window) {
    if (recent_index_[0] != index) {
      recent_[1] = std::move(recent_[0]);
      recent_index_[1] = recent_index_[0];
      recent_[0] = window;
      recent_index_[0] = index;
    }
    return window;
  }

  std::shared_ptr<Window> NewWindow(int64_t index) {
    const bool fixed = fixed_records_.load();
    const int64_t first = index * frames_per_window_;
    const int64_t last = std::min(count_.load(), first + frames_per_window_) - 1;
    auto fresh = std::make_shared<Window>();
    fresh->first = first;
    int64_t end = 0;
    if (fixed) {
      fresh->offset = FixedLine(first);
      end = FixedLine(last + 1);
    } else {
      fresh->offset = marks_[size_t(index)];
      end = size_t(index) + 1 < marks_.size() ? std::min(marks_[size_t(index) + 1], end_) : end_;
    }
    const size_t size = size_t(end - fresh->offset);
    try {
      if (mapped_) {
        fresh->lost = lost_;
        fresh->region = platform::MappedRegion::Map(file_, fresh->offset, size, lost_.get());
        fresh->data = fresh->region.data();
        fresh->size = int64_t(size);
      } else {
        fresh->buffers = read_buffers_;
        fresh->read = read_buffers_->Take(size);
        fresh->size = int64_t(file_.ReadAt(fresh->offset, fresh->read.bytes.get(), size));
        fresh->data = fresh->read.bytes.get();
      }
    } catch (const platform::Error& e) {
      throw InputError(std::string(mapped_ ? "cannot map input " : "cannot read input ") + name() + ": " + e.what());
    }
    if (!fixed) FindPayloads(*fresh, last);
    return fresh;
  }

  // The payloads of a scanned window's frames, from their lines; a line
  // that is not what the scan found means the file changed under us.
  void FindPayloads(Window& window, int64_t last) {
    const std::string_view held(reinterpret_cast<const char*>(window.data), size_t(window.size));
    size_t at = 0;
    window.payloads.reserve(size_t(last - window.first + 1));
    for (int64_t frame = window.first; frame <= last; ++frame) {
      size_t line_length = 0;
      const auto problem = FrameLineDamage(held.substr(at), true, line_length);
      if (problem || at + line_length + size_t(shape().bytes) > held.size() || lost_->load()) {
        Damaged(frame, window.offset + int64_t(at), problem && !lost_->load() ? *problem : Shrank());
        return;
      }
      window.payloads.push_back(window.offset + int64_t(at + line_length));
      at += line_length + size_t(shape().bytes);
    }
  }

  File file_;
  const int64_t begin_;
  const int64_t frames_start_;
  std::atomic<int64_t> count_{0};
  std::atomic<bool> fixed_records_{false};
  std::atomic<bool> relaid_{false};
  std::mutex relay_mutex_;
  // Where FRAME lines carry parameters: the line offset of each window's
  // first frame (a few bytes per window, however small the frames), and
  // the end of the last whole frame.
  std::vector<int64_t> marks_;
  int64_t end_ = 0;
  int64_t frames_per_window_ = 1;
  bool mapped_ = true;
  std::shared_ptr<ReadBuffers> read_buffers_ = std::make_shared<ReadBuffers>();
  // Set by the platform when a mapped page of ours was lost.
  std::shared_ptr<std::atomic<bool>> lost_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<int64_t> last_fetched_{-1};  // the highest frame served so far
  mutable std::mutex mutex_;
  std::optional<StreamDamage> damage_;
  std::unordered_map<int64_t, std::weak_ptr<const Window>> live_;
  std::shared_ptr<const Window> recent_[2];
  int64_t recent_index_[2] = {-1, -1};
};

// ---------------------------------------------------------------------------
// A pipe (or anything not seekable), read as frames are asked for.

// Reads a stream's lines through a look-ahead filled in pieces of up to
// kLookAhead bytes, and its payloads from the look-ahead first, then
// straight into the caller's buffers: a large frame's bytes mostly bypass
// it, and small frames with parameters on their FRAME lines do not cost a
// read per byte.
class PipeReader {
 public:
  PipeReader(File file, std::string name) : file_(std::move(file)), name_(std::move(name)) {}

  // The stream header.
  std::string_view HeaderBytes() { return LineBytes(); }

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

class PipeStream final : public Y4mStream {
 public:
  PipeStream(std::string name, Y4mHeader header, std::unique_ptr<PipeReader> reader, int window)
      : Y4mStream(std::move(name), std::move(header)), reader_(std::move(reader)), window_(size_t(std::max(window, 2))) {}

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
    window_ = size_t(std::max(frames, 2));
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
      if (bytes.size() < step) bytes.resize(step);
      arrived += reader_->Read(bytes.data() + arrived, step - arrived);
      if (arrived < step) break;
    }
    return arrived;
  }

  void Accept(std::shared_ptr<Bytes> bytes) {
    frames_.push_back(std::move(bytes));
    while (frames_.size() > window_) {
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

// ---------------------------------------------------------------------------

class Y4mSourceClip final : public IClip {
 public:
  Y4mSourceClip(std::shared_ptr<Y4mStream> stream, int open_ended_frames)
      : stream_(std::move(stream)), vi_(stream_->video_info()) {
    if (!stream_->length_known()) vi_.num_frames = std::clamp(open_ended_frames, 1, kOpenEndedFrameCount);
    const Y4mFrameShape& shape = stream_->shape();
    int offset = 0;
    PlaneLayout* planes[3] = {&y_, &u_, &v_};
    for (int p = 0; p < shape.planes; ++p) {
      *planes[p] = PlaneLayout{offset, shape.width[p], shape.width[p], shape.height[p]};
      offset += shape.width[p] * shape.height[p];
    }
    bytes_ = offset;
  }

  PVideoFrame VARKEL_STDCALL GetFrame(int n, IScriptEnvironment*) override {
    FramePayload payload = stream_->Fetch(n);
    std::erase_if(slots_, [](const std::unique_ptr<Slot>& slot) { return !slot->frame.Referenced(); });
    slots_.push_back(std::make_unique<Slot>(std::move(payload), bytes_, y_, u_, v_));
    return slots_.back()->frame.frame();
  }
  bool VARKEL_STDCALL GetParity(int) override { return !vi_.IsBFF(); }
  void VARKEL_STDCALL GetAudio(void*, int64_t, int64_t, IScriptEnvironment*) override {}
  int VARKEL_STDCALL SetCacheHints(int, int) override { return 0; }
  const VideoInfo& VARKEL_STDCALL GetVideoInfo() override { return vi_; }

 private:
  // A served frame, over the stream's bytes, which it keeps alive.
  struct Slot {
    Slot(FramePayload served, int bytes, PlaneLayout y, PlaneLayout u, PlaneLayout v)
        : payload(std::move(served)), frame(payload.data, bytes, y, u, v) {}
    FramePayload payload;
    BorrowedFrame frame;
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
      shape_(ShapeOfY4mStream(header_)) {}

// Calls the virtual frame_count(), so it needs a fully constructed stream: never call it from the
// base constructor. For a pipe the count is kOpenEndedFrameCount.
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

namespace {

// VARKEL_INPUT_WINDOW as a byte count, or nullopt (and why) when it is set
// to something else.
std::optional<int64_t> ConfiguredWindow(std::string* problem = nullptr) {
  const std::string text = platform::EnvironmentVariable("VARKEL_INPUT_WINDOW");
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc() && end == text.data() + text.size() && value > 0 && value <= kMaxInputWindowBytes)
    return value;
  if (problem)
    *problem = "VARKEL_INPUT_WINDOW=" + text + " is not a byte count from 1 to " +
               std::to_string(kMaxInputWindowBytes) + "; the default of " + std::to_string(kDefaultWindowBytes) +
               " bytes is used";
  return std::nullopt;
}

}  // namespace

int64_t InputWindowBytes() { return ConfiguredWindow().value_or(kDefaultWindowBytes); }

std::optional<std::string> InputWindowProblem() {
  std::string problem;
  if (ConfiguredWindow(&problem) || problem.empty()) return std::nullopt;
  return problem;
}

std::shared_ptr<Y4mStream> OpenY4mStream(const std::string& path, int pipe_window) {
  FileKind kind = FileKind::kMissing;
  File file = OpenInput(path, kind);
  const std::string name = path == "-" ? "standard input" : path;
  if (kind == FileKind::kRegular) {
    // Standard input redirected from a file starts where its offset stands.
    const int64_t begin = file.Position();
    if (begin >= 0) {
      bool ends = false;
      const std::string bytes = LineBytesAt(file, name, begin, ends);
      const std::string_view line = HeaderLine(bytes, ends);
      Y4mHeader header = ParseStreamHeader(line);
      const int64_t frames_start = begin + int64_t(line.size()) + 1;
      return std::make_shared<FileStream>(name, std::move(header), std::move(file), begin, frames_start);
    }
  }
  file.EnlargePipeBuffer();
  auto reader = std::make_unique<PipeReader>(std::move(file), name);
  const std::string_view available = reader->HeaderBytes();
  const std::string_view line = HeaderLine(available, reader->input_ended());
  Y4mHeader header = ParseStreamHeader(line);
  reader->Consume(line.size() + 1);
  return std::make_shared<PipeStream>(name, std::move(header), std::move(reader), pipe_window);
}

PClip NewY4mSourceClip(std::shared_ptr<Y4mStream> stream, int open_ended_frames) {
  return PClip(new Y4mSourceClip(std::move(stream), open_ended_frames));
}

}  // namespace varkel
