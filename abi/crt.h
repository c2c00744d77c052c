// The few C library functions the host side uses. The Windows build of
// this layer is freestanding (no C or C++ headers but the compiler's own),
// and takes them from msvcrt; elsewhere they come from the C library's
// headers as usual.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#if defined(_MSC_VER)
extern "C" {
void* __cdecl malloc(size_t size);
void* __cdecl realloc(void* p, size_t size);
void __cdecl free(void* p);
void* __cdecl memcpy(void* dst, const void* src, size_t n);
void* __cdecl memset(void* dst, int c, size_t n);
int __cdecl memcmp(const void* a, const void* b, size_t n);
size_t __cdecl strlen(const char* s);
int __cdecl _vsnprintf(char* buf, size_t size, const char* fmt, va_list args);
int __cdecl _chdir(const char* dir);
}
#else
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#endif

namespace varkel::abi {

// Formats into a new malloc'd string, whatever its length; null when
// memory runs out.
inline char* FormatNew(const char* fmt, va_list args) {
  size_t size = 256;
  for (;;) {
    char* text = static_cast<char*>(malloc(size));
    if (text == nullptr) return nullptr;
    va_list copy;
    va_copy(copy, args);
#if defined(_MSC_VER)
    const int written = _vsnprintf(text, size, fmt, copy);
#else
    const int written = vsnprintf(text, size, fmt, copy);
#endif
    va_end(copy);
    // msvcrt's answer to a short buffer is -1, C99's the length it needed.
    if (written >= 0 && size_t(written) < size) return text;
    free(text);
    size = written >= 0 ? size_t(written) + 1 : size * 2;
    if (size > (size_t(1) << 30)) return nullptr;
  }
}

inline int ChangeDirectory(const char* dir) {
#if defined(_MSC_VER)
  return _chdir(dir);
#else
  return chdir(dir);
#endif
}

}  // namespace varkel::abi
