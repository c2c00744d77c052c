// Files that take the place of a target only once complete.
#include <windows.h>

#include <filesystem>
#include <iterator>
#include <random>
#include <string>

#include "platform/platform.h"
#include "platform/windows/internal.h"

namespace varkel::platform {

// A move replaces any file the user may write.
std::string WhyNotReplaceable(const std::string&) { return ""; }

namespace {

// A hidden name beside the target that nothing has yet: ".NAME.varkel-XXXXXX".
std::wstring HiddenNameBeside(const std::filesystem::path& target) {
  static const wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  std::wstring suffix(6, L'x');
  for (wchar_t& c : suffix) c = kLetters[random() % (std::size(kLetters) - 1)];
  return (target.parent_path() / (L"." + target.filename().wstring() + L".varkel-" + suffix)).wstring();
}

// Marks an open file to be deleted when its last handle closes, or takes
// the mark back. With the mark set, not even a killed process leaves the
// temporary behind.
bool MarkForDeletion(HANDLE handle, bool marked) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = marked;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

}  // namespace

Replacement Replacement::Create(const std::string& target) {
  const std::filesystem::path path(Wide(target));
  Replacement replacement;
  replacement.target_ = target;
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring name;
  for (int attempt = 0; handle == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
    name = HiddenNameBeside(path);
    handle = ::CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) FailLast();
  }
  if (handle == INVALID_HANDLE_VALUE) Fail(ERROR_FILE_EXISTS);
  MarkForDeletion(handle, true);
  replacement.temp_path_ = Utf8(name.data(), int(name.size()));
  replacement.file_ = File(Stored(handle), true);
  replacement.done_ = false;
  return replacement;
}

void Replacement::Commit() {
  if (done_) return;
  // Where the mark could not be set or taken back, closing keeps or drops
  // the file accordingly and the move below says what happened.
  MarkForDeletion(Handle(file_.handle_), false);
  file_.Close();
  const std::wstring from = Wide(temp_path_), to = Wide(target_);
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = ::GetLastError();
    ::DeleteFileW(from.c_str());
    temp_path_.clear();
    done_ = true;
    Fail(code);
  }
  // The new file is not a temporary any more.
  ::SetFileAttributesW(to.c_str(), FILE_ATTRIBUTE_NORMAL);
  temp_path_.clear();
  done_ = true;
}

void Replacement::RemoveTemporary() noexcept { ::DeleteFileW(Wide(temp_path_).c_str()); }

}  // namespace varkel::platform
