#include <string>

#include "filters/functions.h"
#include "server/commands.h"

namespace varkel {

namespace {

// The catalogue's description of a function the module registered, when it
// is one of ours in the form the catalogue gives it; the module registers
// only the parameters' types.
const FunctionDescriptor* DescriptorOf(const ScriptFunction& function) {
  const FunctionDescriptor* descriptor = FindFunction(function.name.c_str());
  if (descriptor && function.parameters.size() == descriptor->parameters.size() + 1) return descriptor;
  return nullptr;
}

std::string Signature(const ScriptFunction& function, const FunctionDescriptor* descriptor) {
  std::string text = function.name + "(";
  for (size_t i = 0; i < function.parameters.size(); ++i) {
    const Parameter& p = function.parameters[i];
    if (i > 0) text += ", ";
    text += TypeName(p.type);
    if (!p.name.empty()) text += " " + p.name;
    else if (descriptor && i > 0) text += std::string(" ") + descriptor->parameters[i - 1].name;
  }
  return text + ")";
}

}  // namespace

void FunctionsCommand(const HostOptions& host, std::ostream& out) {
  std::string description;
  const auto env = NewModuleEnvironment(host, &description);
  out << description << "\n";
  for (const auto& function : env->functions().All()) {
    const FunctionDescriptor* descriptor = DescriptorOf(function);
    out << "  " << Signature(function, descriptor) << "\n";
    if (descriptor) out << "      " << descriptor->description << "\n";
  }
}

}  // namespace varkel
