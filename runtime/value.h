// A script value as the runtime passes it to a function: a clip or a
// literal of the script. It becomes the module's kind of value in one
// place, where a call crosses to the host side (environment.cpp).
#pragma once

#include <string>
#include <variant>

#include "runtime/clip.h"

namespace varkel {

using Value = std::variant<ClipRef, int, double, bool, std::string>;

// The value's type letter as parameter strings write it: 'c', 'i', 'f',
// 'b' or 's'.
inline char TypeOf(const Value& value) {
  static constexpr char kLetters[] = {'c', 'i', 'f', 'b', 's'};
  return kLetters[value.index()];
}

}  // namespace varkel
