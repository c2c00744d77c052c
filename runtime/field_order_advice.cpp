#include "field_order_advice.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace varkel {

namespace {

bool SameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); });
}

// The int argument of each VarkelReduceBy2At60 call that has one.
std::vector<std::pair<const ScriptCall*, int>> At60FieldOrders(const Script& script) {
  std::vector<std::pair<const ScriptCall*, int>> orders;
  for (const ScriptCall& call : script.calls) {
    if (!SameName(call.name, "VarkelReduceBy2At60") || call.args.empty()) continue;
    if (const int* given = std::get_if<int>(&call.args.front().value)) orders.emplace_back(&call, *given);
  }
  return orders;
}

}  // namespace

std::optional<std::string> FieldOrderMismatch(const Script& script, bool top_field_first) {
  const auto orders = At60FieldOrders(script);
  if (orders.empty() || orders.front().first != &script.calls.front()) return std::nullopt;
  const auto [call, given] = orders.front();
  const int wanted = top_field_first ? 1 : 0;
  if (given == wanted || (given != 0 && given != 1)) return std::nullopt;
  return std::string("the input is ") + (top_field_first ? "top" : "bottom") + " field first, which calls for " +
         call->name + "(" + std::to_string(wanted) + "), not " + call->name + "(" + std::to_string(given) + ")";
}

std::optional<std::string> OddFieldOrder(const Script& script) {
  for (const auto& [call, given] : At60FieldOrders(script))
    if (given != 0 && given != 1)
      return call->name + "(" + std::to_string(given) +
             ") shows the top field twice per source frame (1 puts the top field first, 0 the bottom field)";
  return std::nullopt;
}

}  // namespace varkel
