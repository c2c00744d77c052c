#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "runtime/clip_errors.h"
#include "y4m/y4m_lines.h"
#include "y4m/y4m_stream_kinds.h"

namespace varkel {

namespace {

using platform::File;

// Frames smaller than this are read, a window at a time, rather than
// mapped: asking the file's size before every frame, which a mapping
// needs to turn a shrunk file into damage rather than SIGBUS, would cost
// more than serving a small frame. Read windows are at most a MiB.
constexpr int64_t kMappedFrameBytes = int64_t(256) << 10;
constexpr int64_t kReadWindowBytes = int64_t(1) << 20;

// Up to kMaxY4mLineLength bytes at `offset` of a regular file, and whether
// the file ends within them.
std::string LineBytesAt(const File& file, const std::string& name, int64_t offset, bool& file_ends) {
  std::string bytes(kMaxY4mLineLength, '\0');
  const size_t got = ReadingInput(name, [&] { return file.ReadAt(offset, bytes.data(), bytes.size()); });
  bytes.resize(got);
  file_ends = got < kMaxY4mLineLength;
  return bytes;
}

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
    keep_recent_ = RecordBytes() <= window;
    Index();
  }

  // A file whose FRAME lines turned out to carry parameters after the size
  // had given its length is as long as its frames, found as they are read.
  bool length_known() const override { return !reindexed_.load(); }
  int frame_count() const override { return int(count_.load()); }
  std::optional<StreamDamage> damage() const override {
    std::lock_guard lock(mutex_);
    return damage_;
  }
  std::optional<int> frames_read_to_end() const override {
    if (!reindexed_.load()) return std::nullopt;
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
      if (reindexed_.load()) throw EndOfStream();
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
      ReindexFrom(frame);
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
  void ReindexFrom(int64_t frame) {
    std::lock_guard reindex(reindex_mutex_);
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
    reindexed_ = true;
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

  // Keeps the two windows served last for the requests that follow, where
  // windows are of the configured size; a window of one frame larger than
  // that lives only as long as the frames served from it, so that frames
  // too large for a window are not held beyond those in flight. Under
  // mutex_.
  std::shared_ptr<const Window> Remember(int64_t index, std::shared_ptr<const Window> window) {
    if (!keep_recent_) return window;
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
  std::atomic<bool> reindexed_{false};
  std::mutex reindex_mutex_;
  // Where FRAME lines carry parameters: the line offset of each window's
  // first frame (a few bytes per window, however small the frames), and
  // the end of the last whole frame.
  std::vector<int64_t> marks_;
  int64_t end_ = 0;
  int64_t frames_per_window_ = 1;
  bool mapped_ = true;
  bool keep_recent_ = true;  // windows hold whole frames within the configured size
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

}  // namespace

std::shared_ptr<Y4mStream> OpenFileStream(std::string name, File file, int64_t begin) {
  bool ends = false;
  const std::string bytes = LineBytesAt(file, name, begin, ends);
  const std::string_view line = HeaderLine(bytes, ends);
  Y4mHeader header = ParseStreamHeader(line);
  const int64_t frames_start = begin + int64_t(line.size()) + 1;
  return std::make_shared<FileStream>(std::move(name), std::move(header), std::move(file), begin, frames_start);
}

}  // namespace varkel
