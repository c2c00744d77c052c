// How script function and variable names compare: without regard to case,
// ASCII letters only, as the interface's hosts compare them. Both sides of
// the module interface use it; it needs no library, since the Windows build
// of abi/ has none.
#pragma once

namespace varkel {

inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Whether two NUL-terminated names are the same name.
inline bool SameName(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (LowerAscii(*a) != LowerAscii(*b)) return false;
  return *a == *b;
}

}  // namespace varkel
