/*
 * Turns script text into a list of calls, checks them against an environment's functions, and runs
 * them as a chain in which each result is the next call's first argument. Parsing needs no
 * environment, and ApplyCheckedScript repeats no check, so CheckScript has to come before it.
 * Syntax and check faults carry a byte column and length, from which ScriptExcerpt places a caret
 * under the matching characters.
 */
#include "runtime/script.h"

#include <cctype>
#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <limits>

#include "runtime/script_error.h"

namespace varkel {

namespace {

// A recursive descent parser whose only state is pos_. Each Parse method starts at pos_ and leaves
// it just past what it read; Fail reports whatever pos_ points at, so it must stand on the faulty
// text first.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Script Parse() {
    // Raised without a column. The bound also keeps the cast to int in Column() in range.
    if (text_.size() > kMaxScriptLength)
      throw ScriptError("script is longer than " + std::to_string(kMaxScriptLength) + " bytes");
    Script script;
    SkipSpace();
    if (AtEnd()) Fail("empty script: expected a function name");
    for (;;) {
      // Tested before the next call is read, so 256 calls pass and a 257th fails at the column
      // where it starts.
      if (script.calls.size() == kMaxScriptCalls)
        Fail("script has more than " + std::to_string(kMaxScriptCalls) + " calls");
      script.calls.push_back(ParseCall());
      SkipSpace();
      if (AtEnd()) return script;
      if (Peek() != '.') Fail(std::string("expected '.' or the end of the script, found ") + Describe());
      ++pos_;
      SkipSpace();
    }
  }

 private:
  ScriptCall ParseCall() {
    ScriptCall call;
    call.column = Column();
    // The ctype functions are undefined for negative char values, hence the uint8_t casts here and
    // below.
    if (AtEnd() || !(std::isalpha(uint8_t(Peek())) || Peek() == '_'))
      Fail("expected a function name, found " + Describe());
    while (!AtEnd() && (std::isalnum(uint8_t(Peek())) || Peek() == '_')) call.name += text_[pos_++];
    SkipSpace();
    // A name without parentheses is a complete call; whatever follows is left for Parse to judge.
    if (AtEnd() || Peek() != '(') return call;
    ++pos_;
    SkipSpace();
    if (!AtEnd() && Peek() == ')') {
      ++pos_;
      return call;
    }
    // An argument must follow every comma, so "f(1,)" fails in ParseArgument at the closing
    // parenthesis, while "f()" has already returned above.
    for (;;) {
      SkipSpace();
      call.args.push_back(ParseArgument(call.name));
      SkipSpace();
      if (AtEnd()) Fail("expected ',' or ')' to close the arguments of " + call.name + ", found the end");
      if (Peek() == ')') {
        ++pos_;
        return call;
      }
      if (Peek() != ',') Fail("expected ',' or ')' in the arguments of " + call.name + ", found " + Describe());
      ++pos_;
    }
  }

  ScriptArgument ParseArgument(const std::string& function) {
    ScriptArgument arg{0, Column()};
    if (AtEnd()) Fail("expected an argument of " + function + ", found the end");
    const char c = Peek();
    if (c == '"') {
      // There are no escapes: the string runs to the next quote, may be empty or span lines, and
      // cannot contain a quote itself.
      const size_t close = text_.find('"', pos_ + 1);
      if (close == std::string_view::npos) Fail("unterminated string in the arguments of " + function);
      arg.value = std::string(text_.substr(pos_ + 1, close - pos_ - 1));
      pos_ = close + 1;
      return arg;
    }
    if (std::isalpha(uint8_t(c))) {
      std::string word;
      while (!AtEnd() && std::isalnum(uint8_t(Peek()))) word += text_[pos_++];
      if (word == "true" || word == "false") {
        arg.value = word == "true";
        return arg;
      }
      // Steps back to the word's start so that the fault's column points there and not behind it.
      pos_ -= word.size();
      Fail("expected an argument of " + function + " (a number, true, false or a quoted string), found '" +
           word + "'");
    }
    return ParseNumber(arg, function);
  }

  ScriptArgument ParseNumber(ScriptArgument arg, const std::string& function) {
    const size_t start = pos_;
    if (Peek() == '-' || Peek() == '+') ++pos_;
    const size_t digits = pos_;
    while (!AtEnd() && std::isdigit(uint8_t(Peek()))) ++pos_;
    bool is_float = false;
    if (!AtEnd() && Peek() == '.') {
      is_float = true;
      ++pos_;
      while (!AtEnd() && std::isdigit(uint8_t(Peek()))) ++pos_;
    }
    // Requires a digit on at least one side of the point: "5." and ".5" pass, while "-" and "."
    // alone do not.
    if (pos_ == digits || (is_float && pos_ == digits + 1)) {
      pos_ = start;
      Fail("expected an argument of " + function + " (a number, true, false or a quoted string), found " +
           Describe());
    }
    const std::string literal(text_.substr(start, pos_ - start));
    errno = 0;
    if (is_float) {
      arg.value = std::strtod(literal.c_str(), nullptr);
    } else {
      const long long value = std::strtoll(literal.c_str(), nullptr, 10);
      // ERANGE catches what overflows long long, the comparisons what overflows int: 2147483648 is
      // refused, -2147483648 accepted.
      if (errno == ERANGE || value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) {
        pos_ = start;
        Fail("integer " + literal + " does not fit 32 bits");
      }
      arg.value = int(value);
    }
    return arg;
  }

  [[noreturn]] void Fail(const std::string& what) const {
    throw ScriptFault("column " + std::to_string(Column()) + ": " + what, Column(), CharacterLength());
  }
  // Bytes of the character at the position, for the caret under it.
  int CharacterLength() const {
    if (AtEnd()) return 1;
    size_t length = 1;
    while (pos_ + length < text_.size() && (uint8_t(text_[pos_ + length]) & 0xC0) == 0x80 && length < 4) ++length;
    return int(length);
  }
  // Quotes the character at the position whole: a script is UTF-8, and a
  // message quoting part of a character would not be. A byte that starts
  // no character is named by its value.
  std::string Describe() const {
    if (AtEnd()) return "the end";
    const auto lead = uint8_t(Peek());
    // The length follows from the lead byte; 0 marks bytes that cannot start a UTF-8 character,
    // 0x80 to 0xC1 and 0xF5 upwards. The bytes C3 A9 are quoted as one character, a lone A9 is
    // named as byte 0xA9.
    const size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                                            : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
    bool whole = length > 0 && pos_ + length <= text_.size();
    for (size_t i = 1; whole && i < length; ++i) whole = (uint8_t(text_[pos_ + i]) & 0xC0) == 0x80;
    if (whole) {
      std::string quoted(1, '\'');
      quoted.append(text_.substr(pos_, length));
      return quoted += '\'';
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    return std::string("byte 0x") + kHex[lead >> 4] + kHex[lead & 15];
  }
  void SkipSpace() {
    while (!AtEnd() && std::isspace(uint8_t(Peek()))) ++pos_;
  }
  bool AtEnd() const { return pos_ >= text_.size(); }
  // Callers must rule out AtEnd() first, as the index is not checked.
  char Peek() const { return text_[pos_]; }
  // Counts bytes, not characters; ScriptExcerpt relies on that when it maps a column back to the
  // text.
  int Column() const { return int(pos_) + 1; }

  std::string_view text_;
  size_t pos_ = 0;
};

// Edits (insertions, deletions, substitutions) that turn `a` into `b`,
// ASCII letters compared regardless of case.
size_t EditDistance(std::string_view a, std::string_view b) {
  // One row of the edit distance table is enough: after round i, row[j] is the distance between
  // the first i letters of a and the first j of b.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // Saves the previous round's value before it is overwritten; the next j needs it as its
      // diagonal.
      const size_t above = row[j];
      const bool same = std::tolower(uint8_t(a[i - 1])) == std::tolower(uint8_t(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The columns a script shows around its fault.
constexpr size_t kExcerptColumns = 72;

// One column per character; anything that would not show as one (a
// control character, a byte that starts no character) as a space or '?'.
struct ShownCharacter {
  size_t byte;  // where it starts in the script
  std::string shown;
};

// Gives one entry per column, so an index into the result is a screen position while its byte
// field leads back to the script. After a malformed byte, reading resumes at the very next one.
std::vector<ShownCharacter> ShownCharacters(std::string_view text) {
  std::vector<ShownCharacter> shown;
  for (size_t i = 0; i < text.size();) {
    const auto lead = uint8_t(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                                            : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
    bool whole = length > 0 && i + length <= text.size();
    for (size_t k = 1; whole && k < length; ++k) whole = (uint8_t(text[i + k]) & 0xC0) == 0x80;
    if (!whole) {
      shown.push_back({i, "?"});
      ++i;
    } else if (lead < 0x20 || lead == 0x7F) {
      shown.push_back({i, " "});
      ++i;
    } else {
      shown.push_back({i, std::string(text.substr(i, length))});
      i += length;
    }
  }
  return shown;
}

Value ToValue(const ScriptArgument& arg) {
  return std::visit([](const auto& v) -> Value { return v; }, arg.value);
}

std::vector<Value> Arguments(const ScriptCall& call, const ClipRef& clip) {
  std::vector<Value> args{clip};
  for (const ScriptArgument& arg : call.args) args.push_back(ToValue(arg));
  return args;
}

}  // namespace

Script ParseScript(std::string_view text) { return Parser(text).Parse(); }

// Goes through the whole chain before anything is called, so a bad last call is reported without
// running the first.
void CheckScript(const Script& script, const Environment& env) {
  for (const ScriptCall& call : script.calls) {
    const std::optional<ScriptFunction> function = env.functions().Find(call.name);
    const int length = int(call.name.size());
    if (!function) {
      std::vector<std::string> names;
      for (const ScriptFunction& known : env.functions().All()) names.push_back(known.name);
      const std::string nearest = NearestName(call.name, names);
      throw ScriptFault("column " + std::to_string(call.column) + ": there is no function named " + call.name +
                            (nearest.empty() ? "" : "; did you mean " + nearest + "?"),
                        call.column, length, true);
    }
    // Holds only the written arguments; the chained clip is left out because
    // MismatchedChainedArguments accounts for it.
    std::vector<Value> written;
    for (const ScriptArgument& arg : call.args) written.push_back(ToValue(arg));
    if (auto mismatch = MismatchedChainedArguments(*function, written))
      throw ScriptFault("column " + std::to_string(call.column) + ": " + *mismatch, call.column, length);
  }
}

ClipRef ApplyScript(const Script& script, const ClipRef& input, Environment& env) {
  CheckScript(script, env);
  return ApplyCheckedScript(script, input, env);
}

// An empty list of calls gives back the input itself.
ClipRef ApplyCheckedScript(const Script& script, const ClipRef& input, Environment& env) {
  ClipRef clip = input;
  for (const ScriptCall& call : script.calls) {
    const auto args = Arguments(call, clip);
    ClipRef result = env.Call(call.name, args);
    if (!result)
      throw ScriptError("column " + std::to_string(call.column) + ": " + call.name + " did not return a clip");
    clip = std::move(result);
  }
  return clip;
}

std::string NearestName(std::string_view name, const std::vector<std::string>& names) {
  // A third of the name may be mistyped, and no more than three letters of
  // it: beyond that a suggestion is more often wrong than right.
  const size_t allowed = std::clamp<size_t>(name.size() / 3, 1, 3);
  std::string nearest;
  // Starting one above the allowance makes the strict comparison reject anything farther: a name
  // of 7 letters allows 2 edits, so best starts at 3. Among equally near names the first one
  // stays.
  size_t best = allowed + 1;
  for (const std::string& candidate : names)
    if (const size_t distance = EditDistance(name, candidate); distance < best) {
      best = distance;
      nearest = candidate;
    }
  return nearest;
}

std::string ScriptExcerpt(std::string_view text, const ScriptFault& fault) {
  const std::vector<ShownCharacter> shown = ShownCharacters(text);
  // The column is 1-based, the byte offset 0-based.
  const size_t fault_byte = size_t(fault.column() - 1);
  // The fault's first and last characters; past the end it is the column
  // after the last.
  size_t first = 0;
  while (first < shown.size() && shown[first].byte < fault_byte) ++first;
  // Extends over every character that starts within the fault's bytes, so a fault of several bytes
  // in one character stays one column wide.
  size_t last = first;
  while (last + 1 < shown.size() && shown[last + 1].byte < fault_byte + size_t(fault.length())) ++last;
  size_t from = 0, to = shown.size();
  if (shown.size() > kExcerptColumns) {
    // Keeps up to 24 columns before the fault: with 200 characters and the fault at index 100,
    // indices 76 to 147 are shown.
    from = first > kExcerptColumns / 3 ? first - kExcerptColumns / 3 : 0;
    to = std::min(shown.size(), from + kExcerptColumns);
  }
  std::string line = "  ", caret = "  ";
  // The caret line gets three spaces to match the dots, otherwise the caret would stand too far
  // left.
  if (from > 0) line += "...", caret += "   ";
  for (size_t i = from; i < to; ++i) {
    line += shown[i].shown;
    if (i < first) caret += ' ';
  }
  if (to < shown.size()) line += "...";
  caret += '^';
  // The underline stops at the cut, and a fault past the end gets the caret alone. A
  // five-character name shows as a caret and four tildes.
  if (first < shown.size()) caret += std::string(std::min(last, to - 1) - first, '~');
  return line + "\n" + caret;
}

}  // namespace varkel
