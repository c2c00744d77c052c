/*
 * Implements the environment a module talks to: registered functions, script variables, strings,
 * frames and errors. Strings handed out are owned by the string store, so callers do not free
 * them, and thrown messages stay readable after the stack unwinds. Functions are added to a
 * growing array and later run through Call, whether by index from the C side or by name through
 * Invoke. Local variables form one list in which nameless markers separate contexts. Frame
 * requests are counted here, then laid out and served by the frame store.
 */
#include "abi/host_environment.h"

#include "abi/crt.h"
#include "abi/names.h"

namespace varkel::abi {

StringStore::~StringStore() = default;

// Takes over a malloc'd string. Null passes through, so the result of FormatNew can be given to it
// unchecked.
char* StringStore::Keep(char* text) {
  if (text == nullptr) return nullptr;
  nodes_.Push(new Node{nullptr, text});
  return text;
}

// A negative length means up to the terminator; otherwise exactly that many bytes are read, so `s`
// need not be terminated: "abcdef" with 3 gives "abc".
char* StringStore::Save(const char* s, int length) {
  if (s == nullptr) return nullptr;
  const size_t n = length < 0 ? strlen(s) : size_t(length);
  char* text = static_cast<char*>(malloc(n + 1));
  if (text == nullptr) return nullptr;
  memcpy(text, s, n);
  text[n] = '\0';
  return Keep(text);
}

// ---------------------------------------------------------------------------

HostEnvironment::HostEnvironment(const varkel_host_options& options)
    : cpu_flags_(options.cpu_flags), failing_frame_request_(options.failing_frame_request), frames_(options.frames) {}

// Shutdown functions receive this environment and may still use it, so they run before anything is
// torn down. Variables are cleared next, so that clips they hold are released before any member,
// the frame store among them, is destroyed.
HostEnvironment::~HostEnvironment() {
  RunShutdown();
  locals_.Clear();
  globals_.Clear();
  free(functions_);
}

void HostEnvironment::RunShutdown() {
  // Each entry leaves the list before it is called, so a function may register another with AtExit
  // and this loop will run that too.
  while (Shutdown* entry = shutdown_.Pop()) {
    entry->function(entry->user_data, this);
    delete entry;
  }
}

// Remembers the address of the saved text together with the kind, then throws that same address. A
// source failing with kind 2 thus gives KindOf 2 if the error arrives untouched, and 0 if the
// module threw a message of its own.
void HostEnvironment::RaiseClipError(const varkel_error& error) {
  const char* text = SaveString(error.message);
  clip_error_text_ = text;
  clip_error_kind_ = error.kind;
  throw AvisynthError(text ? text : "out of memory");
}

// Compares addresses, not text. The record is cleared on each call, matched or not, so ask once
// per caught error: a second call with the same message gives the script kind.
int HostEnvironment::KindOf(const char* message) {
  const int kind = message != nullptr && message == clip_error_text_ ? clip_error_kind_ : int(VARKEL_ERROR_SCRIPT);
  clip_error_text_ = nullptr;
  return kind;
}

int HostEnvironment::GetCPUFlags() { return cpu_flags_; }

char* HostEnvironment::SaveString(const char* s, int length) { return strings_.Save(s, length); }

char* HostEnvironment::Sprintf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  char* text = VSprintf(fmt, args);
  va_end(args);
  return text;
}

char* HostEnvironment::VSprintf(const char* fmt, va_list val) { return strings_.Keep(FormatNew(fmt, val)); }

void HostEnvironment::ThrowError(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // The exception carries only a pointer, so the text is put in the store, where it outlasts this
  // frame.
  const char* text = strings_.Keep(FormatNew(fmt, args));
  va_end(args);
  throw AvisynthError(text ? text : "out of memory");
}

void HostEnvironment::AddFunction(const char* name, const char* params, ApplyFunc apply, void* user_data) {
  if (name == nullptr || params == nullptr || apply == nullptr)
    ThrowError("AddFunction: bad registration of %s with parameters \"%s\"", name ? name : "(null)",
               params ? params : "(null)");
  // Kept apart from functions_ until checked, because a failed realloc leaves the old array in
  // place and it must not be lost.
  auto* grown = static_cast<RegisteredFunction*>(realloc(functions_, sizeof(RegisteredFunction) * (function_count_ + 1)));
  if (grown == nullptr) ThrowError("AddFunction: out of memory");
  functions_ = grown;
  functions_[function_count_++] = RegisteredFunction{SaveString(name), SaveString(params), apply, user_data};
}

const RegisteredFunction* HostEnvironment::Find(const char* name) const {
  if (name == nullptr) return nullptr;
  // The latest registration of a name wins.
  for (int i = function_count_ - 1; i >= 0; --i)
    if (SameName(functions_[i].name, name)) return &functions_[i];
  return nullptr;
}

bool HostEnvironment::FunctionExists(const char* name) { return Find(name) != nullptr; }

AVSValue HostEnvironment::Call(const RegisteredFunction& function, const AVSValue& args) {
  AVSValue result = function.apply(args, function.user_data, this);
#if VARKEL_HOST_RELEASES_CLIP_ARGUMENTS
  // AsClip's handle takes and returns its own reference, so the explicit Release removes one more
  // from each clip argument. This happens only when the function returns, not when it throws.
  for (int i = 0; i < args.ArraySize(); ++i) {
    const PClip clip = args[i].AsClip();
    if (clip) clip->Release();
  }
#endif
  return result;
}

// Functions expect their arguments as an array, so a lone value such as 5 is wrapped as an array
// of one; an undefined value is passed as it is. Argument names, the last parameter, are ignored.
AVSValue HostEnvironment::Invoke(const char* name, const AVSValue args, const char**) {
  const RegisteredFunction* function = Find(name);
  if (function == nullptr) throw NotFound();
  if (args.IsArray() || !args.Defined()) return Call(*function, args);
  return Call(*function, AVSValue(&args, 1));
}

// Steps over the nameless markers, so a lookup sees the variables of outer contexts as well.
HostEnvironment::Variable* HostEnvironment::FindVariable(const NodeList<Variable>& list, const char* name) const {
  for (Variable* v = list.first(); v; v = v->next)
    if (v->name && SameName(v->name, name)) return v;
  return nullptr;
}

AVSValue HostEnvironment::GetVar(const char* name) {
  if (name) {
    if (Variable* local = FindVariable(locals_, name)) return local->value;
    if (Variable* global = FindVariable(globals_, name)) return global->value;
  }
  throw NotFound();
}

// Stops at the first marker, unlike FindVariable, so only the current context is changed. With x =
// 1, PushContext and then x = 2 add a second x, and PopContext brings 1 back. True means a new
// variable was made, false that one was overwritten or the name was null.
bool HostEnvironment::Assign(NodeList<Variable>& list, const char* name, const AVSValue& val) {
  if (name == nullptr) return false;
  for (Variable* v = list.first(); v && v->name; v = v->next) {
    if (SameName(v->name, name)) {
      v->value = val;
      return false;
    }
  }
  list.Push(new Variable{nullptr, SaveString(name), val});
  return true;
}

bool HostEnvironment::SetVar(const char* name, const AVSValue& val) { return Assign(locals_, name, val); }

bool HostEnvironment::SetGlobalVar(const char* name, const AVSValue& val) { return Assign(globals_, name, val); }

void HostEnvironment::PushContext(int) { locals_.Push(new Variable{nullptr, nullptr, AVSValue()}); }

// Removes variables up to and including the nearest marker; without a marker the whole list is
// emptied.
void HostEnvironment::PopContext() {
  while (Variable* top = locals_.Pop()) {
    const bool marker = top->name == nullptr;
    delete top;
    if (marker) return;
  }
}

PVideoFrame HostEnvironment::NewVideoFrame(const VideoInfo& vi, int align) {
  // Counted before anything can fail, so refused requests have numbers too.
  const int request = frame_requests_++;
  FrameShape shape;
  VideoFrame* frame = nullptr;
  if (request != failing_frame_request_ && LayOutFrame(vi, align, frames_.options(), shape))
    frame = frames_.NewFrame(shape, align);
  // An injected failure, a layout too large for an int and a failed allocation all end in this one
  // message.
  if (frame == nullptr) ThrowError("NewVideoFrame: cannot allocate a %dx%d frame", vi.width, vi.height);
  return PVideoFrame(frame);
}

bool HostEnvironment::MakeWritable(PVideoFrame* pvf) {
  const VideoFrame& old = *pvf->get();
  if (old.IsWritable()) return false;
  VideoInfo vi{};
  // The row size in bytes serves as the width of a one-byte-per-pixel frame, so packed formats are
  // copied without knowing their type: 320 pixels of four bytes become 1280 wide. `old` stays
  // valid until *pvf is assigned at the end.
  vi.width = old.GetRowSize(PLANAR_Y);
  vi.height = old.GetHeight(PLANAR_Y);
  vi.pixel_type = old.pitchUV ? CS_YV12 : CS_Y8;
  PVideoFrame copy = NewVideoFrame(vi, FRAME_ALIGN);
  const int planes[] = {PLANAR_Y, PLANAR_U, PLANAR_V};
  for (int plane : planes) {
    if (copy->GetRowSize(plane) == 0) continue;
    BitBlt(copy->GetWritePtr(plane), copy->GetPitch(plane), old.GetReadPtr(plane), old.GetPitch(plane),
           old.GetRowSize(plane), old.GetHeight(plane));
  }
  *pvf = copy;
  return true;
}

// One memcpy is used only when rows have no padding on either side. Otherwise only row_size bytes
// of each row are written: with both pitches 128 and rows of 100, the 28 padding bytes stay as
// they were, which GuardsIntact depends on.
void HostEnvironment::BitBlt(BYTE* dstp, int dst_pitch, const BYTE* srcp, int src_pitch, int row_size, int height) {
  if (row_size <= 0 || height <= 0) return;
  if (dst_pitch == src_pitch && src_pitch == row_size) {
    memcpy(dstp, srcp, size_t(row_size) * size_t(height));
    return;
  }
  for (int y = 0; y < height; ++y) memcpy(dstp + ptrdiff_t(y) * dst_pitch, srcp + ptrdiff_t(y) * src_pitch, size_t(row_size));
}

void HostEnvironment::AtExit(ShutdownFunc function, void* user_data) {
  if (function) shutdown_.Push(new Shutdown{nullptr, function, user_data});
}

void HostEnvironment::CheckVersion(int version) {
  if (version > AVISYNTH_INTERFACE_VERSION)
    ThrowError("Plugin was designed for a later version of the interface (%d; this host offers %d)", version,
               int(AVISYNTH_INTERFACE_VERSION));
}

// The offset is relative to the source frame's, so subframes of subframes add up. Only the first
// plane's geometry changes; chroma offsets and pitch remain those of the source.
PVideoFrame HostEnvironment::Subframe(PVideoFrame src, int rel_offset, int new_pitch, int new_row_size,
                                      int new_height) {
  VideoFrame* frame = frames_.NewSubframe(*src.get());
  frame->offset += rel_offset;
  frame->pitch = new_pitch;
  frame->row_size = new_row_size;
  frame->height = new_height;
  return PVideoFrame(frame);
}

// Zero or less changes nothing and just asks for the current value.
int HostEnvironment::SetMemoryMax(int mem) {
  if (mem > 0) memory_max_mb_ = mem;
  return memory_max_mb_;
}

// Returns 0 on success and 1 on failure, a null path included.
int HostEnvironment::SetWorkingDir(const char* newdir) { return newdir && ChangeDirectory(newdir) == 0 ? 0 : 1; }

void HostEnvironment::Stats(varkel_frame_stats& stats) const {
  frames_.Stats(stats);
  stats.requests = frame_requests_;
}

}  // namespace varkel::abi
