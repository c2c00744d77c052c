// What the Windows sources of the platform layer share, and nothing above
// the layer sees.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace varkel::platform {

std::wstring Wide(const std::string& text);
// `length` wide characters of `text`, or up to its end when negative.
std::string Utf8(const wchar_t* text, int length);

// The system's words for an error code, as they read on POSIX systems where
// users meet them most.
std::string SystemMessage(DWORD code);
Error ErrorOf(DWORD code);
[[noreturn]] inline void Fail(DWORD code) { throw ErrorOf(code); }
[[noreturn]] inline void FailLast() { Fail(::GetLastError()); }

inline HANDLE Handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
inline intptr_t Stored(HANDLE handle) { return reinterpret_cast<intptr_t>(handle); }

FileKind KindOfHandle(HANDLE handle);
// The identity of the regular file open as `handle`; nullopt for other kinds.
std::optional<FileIdentity> IdentityOfHandle(HANDLE handle);

// Opens an existing file, pipe, device or folder with every kind of sharing.
HANDLE OpenPath(const std::string& path, DWORD access, DWORD flags = 0);

// Gives the console back the output code page it had before we set UTF-8.
void RestoreConsoleCodePage();

}  // namespace varkel::platform
