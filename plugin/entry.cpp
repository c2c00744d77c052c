// The module's one export: registers the catalogue's functions and returns
// the module's description.
#include <array>
#include <cstddef>
#include <utility>

#include "host/varkel_host.h"
#include "plugin/functions.h"

namespace varkel {
namespace {

template <size_t... kIndex>
constexpr auto Factories(std::index_sequence<kIndex...>) {
  // Position i holds CreateFunctionAt<i>; the index sequence keeps the array in catalogue order.
  return std::array<IScriptEnvironment::ApplyFunc, sizeof...(kIndex)>{CreateFunctionAt<kIndex>...};
}

constexpr auto kFactories = Factories(std::make_index_sequence<kFunctionCount>());

constexpr char kDescription[] = "`VarkelReduceBy2' Fast Interlaced reduce by 2";

}  // namespace
}  // namespace varkel

extern "C" VARKEL_PLUGIN_EXPORT const char* VARKEL_PLUGIN_CALL AvisynthPluginInit2(IScriptEnvironment* env) {
  // One i picks both the descriptor and the factory, so a registered name must share its index
  // with the factory that looks it up again in Functions(). The null is the user data, which
  // CreateFunctionAt ignores.
  for (size_t i = 0; i < varkel::kFunctionCount; ++i) {
    const varkel::FunctionDescriptor& function = varkel::Functions()[i];
    env->AddFunction(function.name, function.module_parameters, varkel::kFactories[i], nullptr);
  }
  return varkel::kDescription;
}
