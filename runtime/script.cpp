/*
 * Parses a script of chained calls and applies it to a clip. ParseScript turns the text into calls
 * with typed arguments and columns, CheckScript compares them with the environment's functions,
 * and ApplyCheckedScript makes the calls in order, feeding each result to the next. Every stage
 * reports failure by throwing ScriptError, with a column where one is known.
 */
#include "runtime/script.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "runtime/script_error.h"

namespace varkel {

namespace {

// A recursive descent parser over one position that moves forward, except where an error steps
// back to name the start of a token. Peek does not check for the end, so AtEnd has to be asked
// first.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Script Parse() {
    if (text_.size() > kMaxScriptLength)
      throw ScriptError("script is longer than " + std::to_string(kMaxScriptLength) + " bytes");
    Script script;
    SkipSpace();
    if (AtEnd()) Fail("empty script: expected a function name");
    // A '.' always demands another call, so a script ending in one fails in ParseCall with "found
    // the end".
    for (;;) {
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
    // The cast matters: a negative char, as in UTF-8 text, is undefined input for the character
    // functions.
    if (AtEnd() || !(std::isalpha(uint8_t(Peek())) || Peek() == '_'))
      Fail("expected a function name, found " + Describe());
    while (!AtEnd() && (std::isalnum(uint8_t(Peek())) || Peek() == '_')) call.name += text_[pos_++];
    SkipSpace();
    // Parentheses may be left out; the call then has no arguments, as with "()".
    if (AtEnd() || Peek() != '(') return call;
    ++pos_;
    SkipSpace();
    // The empty list is accepted just here. After a comma an argument is required, so "f(1,)"
    // fails.
    if (!AtEnd() && Peek() == ')') {
      ++pos_;
      return call;
    }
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
      // There are no escapes: a string ends at the next quote and cannot contain one, and a
      // backslash is an ordinary character.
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
      // Goes back so that the reported column is that of the word's first letter.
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
    // At least one digit is needed on either side of the point: ".5" and "5." pass, "-" and "." do
    // not. Exponents are not read, so "1e5" stops at the 'e' and fails in ParseCall.
    if (pos_ == digits || (is_float && pos_ == digits + 1)) {
      pos_ = start;
      Fail("expected an argument of " + function + " (a number, true, false or a quoted string), found " +
           Describe());
    }
    const std::string literal(text_.substr(start, pos_ - start));
    // The conversion sets errno on overflow but does not clear it on success, so an old value
    // would look like a failure.
    errno = 0;
    if (is_float) {
      arg.value = std::strtod(literal.c_str(), nullptr);
    } else {
      const long long value = std::strtoll(literal.c_str(), nullptr, 10);
      // 2147483648 converts without ERANGE and is caught by the comparison with the int limits.
      if (errno == ERANGE || value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) {
        pos_ = start;
        Fail("integer " + literal + " does not fit 32 bits");
      }
      arg.value = int(value);
    }
    return arg;
  }

  [[noreturn]] void Fail(const std::string& what) const {
    throw ScriptError("column " + std::to_string(Column()) + ": " + what);
  }
  // Quotes the character at the position whole: a script is UTF-8, and a
  // message quoting part of a character would not be. A byte that starts
  // no character is named by its value.
  std::string Describe() const {
    if (AtEnd()) return "the end";
    const auto lead = uint8_t(Peek());
    // Length 0 marks bytes that cannot start a UTF-8 character: continuation bytes, 0xC0, 0xC1 and
    // those from 0xF5 up.
    const size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                                            : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
    // A character cut short by the end is not whole: 0xE2 with one byte after it is reported as
    // "byte 0xE2".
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
  char Peek() const { return text_[pos_]; }
  // Columns start at 1 and count bytes, so a two-byte character moves those after it by two.
  int Column() const { return int(pos_) + 1; }

  std::string_view text_;
  size_t pos_ = 0;
};

Value ToValue(const ScriptArgument& arg) {
  return std::visit([](const auto& v) -> Value { return v; }, arg.value);
}

std::vector<Value> Arguments(const ScriptCall& call, const ClipRef& clip) {
  // The clip goes first, the place that CheckScript leaves out when it compares the written
  // arguments.
  std::vector<Value> args{clip};
  for (const ScriptArgument& arg : call.args) args.push_back(ToValue(arg));
  return args;
}

}  // namespace

Script ParseScript(std::string_view text) { return Parser(text).Parse(); }

void CheckScript(const Script& script, const Environment& env) {
  for (const ScriptCall& call : script.calls) {
    // Finds the latest registration of the name, whatever its case.
    const std::optional<ScriptFunction> function = env.functions().Find(call.name);
    if (!function)
      throw ScriptError("column " + std::to_string(call.column) + ": there is no function named " + call.name);
    std::vector<Value> written;
    for (const ScriptArgument& arg : call.args) written.push_back(ToValue(arg));
    if (auto mismatch = MismatchedChainedArguments(*function, written))
      throw ScriptError("column " + std::to_string(call.column) + ": " + *mismatch);
  }
}

ClipRef ApplyScript(const Script& script, const ClipRef& input, Environment& env) {
  // The whole script is checked before the first call, so a mistake in the last call is reported
  // before any filter is made.
  CheckScript(script, env);
  return ApplyCheckedScript(script, input, env);
}

// Expects a script that has passed CheckScript with this environment. Each result replaces the
// clip, so the last call's result is returned; a script without calls would give back the input.
ClipRef ApplyCheckedScript(const Script& script, const ClipRef& input, Environment& env) {
  ClipRef clip = input;
  for (const ScriptCall& call : script.calls) {
    const auto args = Arguments(call, clip);
    ClipRef result = env.Call(call.name, args);
    // The check covers names and arguments, not results, so a call that yields no clip is noticed
    // here, before the next call could receive it.
    if (!result)
      throw ScriptError("column " + std::to_string(call.column) + ": " + call.name + " did not return a clip");
    clip = std::move(result);
  }
  return clip;
}

}  // namespace varkel
