// The two kinds of y4m stream behind OpenY4mStream, each opened over a
// file already open and reading its own header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "y4m/y4m_stream.h"

namespace varkel {

// A regular file whose stream starts at `begin`, mapped or read a window
// at a time. Raises InputError.
std::shared_ptr<Y4mStream> OpenFileStream(std::string name, platform::File file, int64_t begin);

// Anything not seekable, read as frames are asked for, keeping the last
// `window` frames. Raises InputError.
std::shared_ptr<Y4mStream> OpenPipeStream(std::string name, platform::File file, int window);

}  // namespace varkel
