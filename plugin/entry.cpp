// The module's one export: registers the script functions and returns the
// module's description.
#include "host/varkel_host.h"
#include "plugin/functions.h"

namespace varkel {
namespace {

struct Registration {
  const char* name;
  const char* params;
  IScriptEnvironment::ApplyFunc factory;
};

// In a parameter string "c" is a clip and "i" an integer. Their order fixes the argument indexes:
// with "ci", CreateReduceBy2At60 finds the integer in args[1].
constexpr Registration kFunctions[] = {
    {"VarkelReduceBy2", "c", CreateReduceBy2},
    {"VarkelReduceBy2At60", "ci", CreateReduceBy2At60},
    {"VarkelSelectTopFields", "c", CreateSelectTopFields},
};

// Static storage, because the host receives this pointer and may read it after the init call has
// returned.
constexpr char kDescription[] = "`VarkelReduceBy2' Fast Interlaced reduce by 2";

}  // namespace
}  // namespace varkel

extern "C" VARKEL_PLUGIN_EXPORT const char* VARKEL_PLUGIN_CALL AvisynthPluginInit2(IScriptEnvironment* env) {
  varkel::ClearMmxState();
  for (const auto& function : varkel::kFunctions)
    env->AddFunction(function.name, function.params, function.factory, nullptr);
  return varkel::kDescription;
}
