#include <vector>

#include "server/commands.h"

namespace varkel {

namespace {

// What the Varkel module's functions do, and the names of the parameters
// a script writes after the clip; the module registers only their types.
struct FunctionNotes {
  const char* name;
  std::vector<const char*> parameter_names;
  const char* does;
};

const FunctionNotes kVarkelFunctions[] = {
    {"VarkelReduceBy2", {}, "half width and height, from the top field; chroma blended 7:1 with the next chroma "
                            "line of the field"},
    {"VarkelReduceBy2At60", {"top_field_first"}, "every field a half-size frame of its own, at twice the frame rate; "
                                                 "1 puts the top field first, 0 the bottom field"},
    {"VarkelSelectTopFields", {}, "half height at full width, from the top field; luma copied, chroma blended 7:1"},
};

const FunctionNotes* NotesOf(const ScriptFunction& function) {
  for (const FunctionNotes& notes : kVarkelFunctions)
    if (function.name == notes.name && function.parameters.size() == notes.parameter_names.size() + 1) return &notes;
  return nullptr;
}

std::string Signature(const ScriptFunction& function, const FunctionNotes* notes) {
  std::string text = function.name + "(";
  for (size_t i = 0; i < function.parameters.size(); ++i) {
    const Parameter& p = function.parameters[i];
    if (i > 0) text += ", ";
    text += TypeName(p.type);
    if (!p.name.empty()) text += " " + p.name;
    else if (notes && i > 0) text += std::string(" ") + notes->parameter_names[i - 1];
  }
  return text + ")";
}

}  // namespace

void FunctionsCommand(const HostOptions& host, std::ostream& out) {
  std::string description;
  const auto env = NewModuleEnvironment(host, &description);
  out << description << "\n";
  for (const auto& function : env->functions().All()) {
    const FunctionNotes* notes = NotesOf(function);
    out << "  " << Signature(function, notes) << "\n";
    if (notes) out << "      " << notes->does << "\n";
  }
}

}  // namespace varkel
