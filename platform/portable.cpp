// The parts of the platform layer that are the same on every platform,
// written once over each platform's own primitives.
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace varkel::platform {

// Ownership of modules, files, mappings and replacements passes by move here: the source is left
// in its empty state, so its destructor releases nothing. Move assignment first releases what the
// destination holds, through calls such as Unload and Unmap that each platform supplies. The
// plain-buffer read and write helpers are built on the platform's Read and gathering WriteAll.
LoadedModule::LoadedModule(LoadedModule&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

LoadedModule& LoadedModule::operator=(LoadedModule&& other) noexcept {
  // Without this test a self-move would unload the module and keep its dead handle.
  if (this != &other) {
    Unload();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

LoadedModule::~LoadedModule() { Unload(); }

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)), owned_(std::exchange(other.owned_, false)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    CloseIfOwned();
    handle_ = std::exchange(other.handle_, kNoHandle);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

File::~File() { CloseIfOwned(); }

Error File::StandardStreamClosed(StandardStream stream) {
  const char* name = stream == StandardStream::kInput    ? "input"
                     : stream == StandardStream::kOutput ? "output"
                                                         : "error";
  return Error(Error::Kind::kOther, std::string("standard ") + name + " is closed");
}

size_t File::ReadFully(void* dst, size_t size) {
  size_t done = 0;
  while (done < size) {
    // Read may return less than asked: for size 10, a read of 4 puts the next at dst + 4 asking
    // for 6; if that gives 0, the result is 4.
    const size_t got = Read(static_cast<uint8_t*>(dst) + done, size - done);
    if (got == 0) break;
    done += got;
  }
  return done;
}

void File::WriteAll(const void* data, size_t size) {
  const ByteSpan piece{data, size};
  WriteAll(std::span<const ByteSpan>(&piece, 1));
}

MappedRegion::MappedRegion(MappedRegion&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      guard_(std::exchange(other.guard_, -1)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

MappedRegion& MappedRegion::operator=(MappedRegion&& other) noexcept {
  if (this != &other) {
    // Unmap reads base_, mapped_ and guard_, so it must run before they are overwritten.
    Unmap();
    base_ = std::exchange(other.base_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
    guard_ = std::exchange(other.guard_, -1);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedRegion::~MappedRegion() { Unmap(); }

// Moved-from strings have unspecified contents; done_ set to true is what keeps the source from
// removing the temporary.
Replacement::Replacement(Replacement&& other) noexcept
    : file_(std::move(other.file_)),
      target_(std::move(other.target_)),
      temp_path_(std::move(other.temp_path_)),
      folder_(std::move(other.folder_)),
      done_(std::exchange(other.done_, true)) {}

Replacement& Replacement::operator=(Replacement&& other) noexcept {
  if (this != &other) {
    Discard();
    file_ = std::move(other.file_);
    target_ = std::move(other.target_);
    temp_path_ = std::move(other.temp_path_);
    folder_ = std::move(other.folder_);
    done_ = std::exchange(other.done_, true);
  }
  return *this;
}

Replacement::~Replacement() { Discard(); }

void Replacement::Discard() noexcept {
  if (done_) return;
  done_ = true;
  try {
    file_.Close();
  } catch (const Error&) {
    // Nothing of it is kept.
  }
  // An unnamed file vanishes once closed. On POSIX, a Commit whose rename failed leaves temp_path_
  // set, so the destructor removes that temporary here.
  if (!temp_path_.empty()) RemoveTemporary();
  temp_path_.clear();
}

}  // namespace varkel::platform
