// What the POSIX sources of the platform layer share, and nothing above
// the layer sees.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace varkel::platform {

// The error errno `error` names, of the kind callers tell apart.
inline Error ErrorOf(int error) {
  Error::Kind kind = Error::Kind::kOther;
  if (error == ENOENT) kind = Error::Kind::kNotFound;
  else if (error == EPIPE) kind = Error::Kind::kBrokenPipe;
  else if (error == EOPNOTSUPP || error == ENOTSUP) kind = Error::Kind::kUnsupported;
  return Error(kind, std::strerror(error));
}

[[noreturn]] inline void Fail(int error) { throw ErrorOf(error); }

inline int Descriptor(intptr_t handle) { return int(handle); }

// What a file of `mode` is; `fd`, when there is one open, tells a terminal
// from another character device.
FileKind KindOfMode(mode_t mode, int fd);

// The identity of a regular file of that status; nullopt for other kinds.
std::optional<FileIdentity> IdentityOfStat(const struct stat& info);

// The inode flags (chattr's) of what `path` names; 0 where they cannot be read.
unsigned InodeFlags(const std::string& path);

// Waits until `fd` is ready for `events` or an interrupt arrives.
void WaitFor(int fd, short events);

}  // namespace varkel::platform
