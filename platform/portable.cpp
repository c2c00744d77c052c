// The parts of the platform layer that are the same on every platform,
// written once over each platform's own primitives.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"

namespace varkel::platform {

namespace {

// The length of the UTF-8 character at the start of `text`, 0 where none
// starts there (a stray continuation byte, a sequence cut short, an
// overlong or surrogate form).
size_t Utf8CharacterAt(std::string_view text) {
  // A byte past the end reads as 0, which is no continuation byte, so a sequence cut short fails
  // the checks below without a bounds test of its own.
  const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const unsigned lead = byte(0);
  const auto continues = [&](size_t i) { return (byte(i) & 0xC0) == 0x80; };
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) return continues(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned second = byte(1);
    // E0 9F BF would be an overlong U+07FF, and ED A0 80 the surrogate U+D800.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0)) return 0;
    return continues(1) && continues(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned second = byte(1);
    // F0 8F BF BF would be an overlong U+FFFF, and F4 90 80 80 would lie past U+10FFFF, the last
    // code point.
    if ((lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90)) return 0;
    return continues(1) && continues(2) && continues(3) ? 4 : 0;
  }
  return 0;
}

// One hex digit per half of the byte: 0x1b splits into 1 and 11 and gives \x1b.
void AppendEscaped(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

}  // namespace

std::string PrintableName(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    const size_t length = Utf8CharacterAt(name.substr(i));
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // C1 controls (U+0080 to U+009F) act as escapes on some terminals.
    const bool control = c < 0x20 || c == 0x7f || (c == 0xC2 && length == 2 && static_cast<unsigned char>(name[i + 1]) < 0xA0);
    if (length == 0 || control) {
      // An invalid byte is escaped alone and the scan resumes right after it, so a valid character
      // that follows survives. A C1 control has both its bytes escaped: C2 9B becomes \xc2\x9b.
      for (size_t j = 0; j < std::max<size_t>(length, 1); ++j) AppendEscaped(out, static_cast<unsigned char>(name[i + j]));
      i += std::max<size_t>(length, 1);
      continue;
    }
    out.append(name.substr(i, length));
    i += length;
  }
  return out;
}

std::string ShellPath(std::string_view path, std::string_view stand_in) {
  // "-o" becomes "./-o"; the size test keeps a lone "-" as it is and guards front() against an
  // empty path.
  if (path.size() > 1 && path.front() == '-') return ShellWord("./" + std::string(path), stand_in);
  return ShellWord(path, stand_in);
}

LoadedModule::LoadedModule(LoadedModule&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

LoadedModule& LoadedModule::operator=(LoadedModule&& other) noexcept {
  if (this != &other) {
    // Unload leaves handle_ as it was, so the next line must overwrite it, or the destructor would
    // unload the same module twice.
    Unload();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

LoadedModule::~LoadedModule() { Unload(); }

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)), owned_(std::exchange(other.owned_, false)) {}

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the handle and then keep its stale number as if
  // still open.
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

// One Read may return less than asked, as from a pipe, so only a return of 0 counts as the end.
size_t File::ReadFully(void* dst, size_t size) {
  size_t done = 0;
  while (done < size) {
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

// The guard entry moves with the mapping; left behind, the source's destructor would release it
// while the pages are still in use.
MappedRegion::MappedRegion(MappedRegion&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      guard_(std::exchange(other.guard_, -1)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

MappedRegion& MappedRegion::operator=(MappedRegion&& other) noexcept {
  if (this != &other) {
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

Replacement::Replacement(Replacement&& other) noexcept
    : file_(std::move(other.file_)),
      target_(std::move(other.target_)),
      temp_path_(std::move(other.temp_path_)),
      folder_(std::move(other.folder_)),
      done_(std::exchange(other.done_, true)) {}

Replacement& Replacement::operator=(Replacement&& other) noexcept {
  if (this != &other) {
    // Must come before the members are overwritten: removing an uncommitted temporary needs the
    // old temp_path_ and folder_.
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
  // True for a default-constructed, moved-from, committed or already discarded object, none of
  // which has anything to remove.
  if (done_) return;
  done_ = true;
  try {
    // For a file that has no name yet, closing it is all the removal it needs.
    file_.Close();
  } catch (const Error&) {
    // Nothing of it is kept.
  }
  // Also reached when Commit has named the file but its rename failed, since done_ is then still
  // false.
  if (!temp_path_.empty()) RemoveTemporary();
  temp_path_.clear();
}

}  // namespace varkel::platform
