#include "server/frame_pump.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "server/errors.h"

namespace varkel {

namespace {

// Frames are written in runs of about this many bytes.
constexpr int64_t kWriteBatchBytes = int64_t(8) << 20;
// Frames written in place take a piece per row where rows are not
// contiguous; a few writev calls' worth at most.
constexpr size_t kMaxPiecesPerWrite = 4096;
// How often a writer waiting for workers looks for an interrupt.
constexpr auto kInterruptPoll = std::chrono::milliseconds(20);

// Output frame n, once its source is confirmed. Raises EndOfStream past the
// end or the damage, Interrupted once an interrupt has arrived.
PVideoFrame ServeFrame(Chain& chain, int n) {
  platform::CheckInterrupt();
  PVideoFrame frame = chain.output->Frame(n, *chain.env);
  if (chain.confirm_source) chain.confirm_source();
  return frame;
}

// Records go out straight from the frames, many frames to a writev; the
// frames are held until their bytes are written.
int64_t PumpInPlace(Chain& chain, int first, int last, const Y4mWriter& writer, OutputFile& out,
                    Progress& progress) {
  std::vector<PVideoFrame> held;
  std::vector<platform::ByteSpan> pieces;
  int64_t written = 0, held_bytes = 0;
  auto flush = [&] {
    out.Write(pieces);
    written += int64_t(held.size());
    pieces.clear();
    held.clear();
    held_bytes = 0;
    progress.Update(written);
  };
  for (int n = first; n <= last; ++n) {
    try {
      held.push_back(ServeFrame(chain, n));
    } catch (const EndOfStream&) {
      break;
    }
    progress.Made(n - first + 1);
    writer.Gather(*held.back().get(), pieces);
    held_bytes += writer.record_bytes();
    if (held_bytes >= kWriteBatchBytes || pieces.size() >= kMaxPiecesPerWrite) flush();
  }
  if (!held.empty()) flush();
  return written;
}

int64_t PumpOnOneThread(Chain& chain, int first, int last, const Y4mWriter& writer, OutputFile& out,
                        Progress& progress) {
  return PumpInPlace(chain, first, last, writer, out, progress);
}

class ParallelPump {
 public:
  ParallelPump(std::span<Chain> chains, int first, int last, const Y4mWriter& writer, OutputFile& out,
               Progress& progress, int frames_in_flight)
      : chains_(chains), first_(first), last_(last), writer_(writer), out_(out), progress_(progress),
        slots_(frames_in_flight > 0 ? size_t(frames_in_flight) : 2 * chains.size() + 2), next_(first),
        written_(first) {}

  int64_t Run() {
    std::vector<std::thread> workers;
    try {
      for (auto& chain : chains_) {
        try {
          workers.emplace_back([this, &chain] { Work(chain); });
        } catch (const std::system_error& e) {
          throw std::runtime_error("cannot start worker thread " + std::to_string(workers.size() + 1) + " of " +
                                   std::to_string(chains_.size()) + " (" + e.code().message() +
                                   "): a limit on threads or memory (ulimit -u, ulimit -v) allows fewer; try fewer "
                                   "--threads");
        }
      }
      WriteInOrder();
    } catch (...) {
      StopWorkers(workers);
      throw;
    }
    StopWorkers(workers);
    return written_ - first_;
  }

 private:
  enum class State { kFree, kBusy, kDone, kEnd, kFailed };
  struct Slot {
    std::vector<uint8_t> bytes;
    State state = State::kFree;
    std::exception_ptr error;
  };

  Slot& SlotOf(int64_t n) { return slots_[size_t(n % int64_t(slots_.size()))]; }

  void Work(Chain& chain) {
    platform::KeepInterruptsFromThisThread();
    for (;;) {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [&] { return stop_ || next_ > last_ || next_ < written_ + int64_t(slots_.size()); });
      if (stop_ || next_ > last_) return;
      const int64_t n = next_++;
      Slot& slot = SlotOf(n);
      slot.state = State::kBusy;
      lock.unlock();
      State state = State::kDone;
      std::exception_ptr error;
      try {
        const PVideoFrame frame = ServeFrame(chain, int(n));
        // A slot gets its bytes when first filled, not up front for frames
        // that may never come.
        slot.bytes.resize(size_t(writer_.record_bytes()));
        writer_.Encode(*frame.get(), slot.bytes.data());
      } catch (const EndOfStream&) {
        state = State::kEnd;
      } catch (...) {
        state = State::kFailed;
        error = std::current_exception();
      }
      // The source's bytes go back while this worker waits for its next
      // frame, where the stream can read into them.
      if (chain.source) chain.source->ReleaseIdleFrames();
      lock.lock();
      slot.state = state;
      slot.error = error;
      // Nothing after the end or a failure will be written.
      if (state != State::kDone && n <= last_) last_ = n;
      frame_ready_.notify_all();
    }
  }

  void WriteInOrder() {
    std::vector<platform::ByteSpan> pieces;
    for (;;) {
      std::unique_lock lock(mutex_);
      if (written_ > last_) return;
      // Interrupts come to this thread, which must not sleep through one.
      while (!frame_ready_.wait_for(lock, kInterruptPoll, [&] { return Finished(SlotOf(written_).state); }))
        platform::CheckInterrupt();
      Slot& head = SlotOf(written_);
      if (head.state == State::kEnd) return;
      if (head.state == State::kFailed) std::rethrow_exception(head.error);
      int64_t end = written_;
      pieces.clear();
      while (end <= last_ && end < written_ + int64_t(slots_.size()) && SlotOf(end).state == State::kDone) {
        pieces.push_back(platform::ByteSpan{SlotOf(end).bytes.data(), SlotOf(end).bytes.size()});
        ++end;
      }
      lock.unlock();
      out_.Write(pieces);
      lock.lock();
      for (int64_t n = written_; n < end; ++n) SlotOf(n).state = State::kFree;
      written_ = end;
      work_ready_.notify_all();
      lock.unlock();
      progress_.Update(written_ - first_);
    }
  }

  static bool Finished(State state) { return state == State::kDone || state == State::kEnd || state == State::kFailed; }

  void StopWorkers(std::vector<std::thread>& workers) {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    work_ready_.notify_all();
    for (auto& worker : workers) worker.join();
    workers.clear();
  }

  std::span<Chain> chains_;
  const int64_t first_;
  int64_t last_;
  const Y4mWriter& writer_;
  OutputFile& out_;
  Progress& progress_;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable work_ready_, frame_ready_;
  int64_t next_, written_;
  bool stop_ = false;
};

}  // namespace

int64_t PumpFrames(std::span<Chain> chains, int first, int last, const Y4mWriter& writer, OutputFile& out,
                   Progress& progress, int frames_in_flight) {
  if (last < first || chains.empty()) return 0;
  if (chains.size() == 1) return PumpOnOneThread(chains[0], first, last, writer, out, progress);
  return ParallelPump(chains, first, last, writer, out, progress, frames_in_flight).Run();
}

}  // namespace varkel
