// A host in Microsoft's C++ ABI, as the platform's hosts on Windows are
// built, written from the interface's documented form and not from our
// header: the environment is a table of functions in the interface's slot
// order, clips and frames are plain structures with its members. It copies
// the module alone into an empty folder, loads it and drives its three
// functions; around every call into the module it checks what a byte
// comparison misses (stack pointer, callee-saved registers, direction flag,
// x87/MMX state, the hidden return pointer in EAX/RAX). Then it serves the
// module as a multithreaded host does: one cache's frames in several
// threads at once, with a filter object per thread or one for all; and
// again through a frame registry that hands out whatever is released at
// once, as a real host's does.
//
// Freestanding: msvcrt and KERNEL32 are all it calls.
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#if defined(_M_IX86)
// Only 32-bit x86 tells these conventions apart. Elsewhere the macros are empty, because one
// convention serves all functions.
#define STDCALL __stdcall
#define THISCALL __thiscall
#else
#define STDCALL
#define THISCALL
#endif

extern "C" {
__declspec(dllimport) int __cdecl printf(const char* format, ...);
__declspec(dllimport) int __cdecl _vsnprintf(char* buffer, size_t size, const char* format, va_list args);
__declspec(dllimport) void* __cdecl malloc(size_t size);
__declspec(dllimport) void __cdecl free(void* p);
__declspec(dllimport) int __cdecl memcmp(const void* a, const void* b, size_t size);
__declspec(dllimport) void* __cdecl memcpy(void* dst, const void* src, size_t size);
__declspec(dllimport) void* __cdecl memset(void* dst, int value, size_t size);
__declspec(dllimport) size_t __cdecl strlen(const char* s);

// The system's lock; its size is the system's, its members are its own.
struct CriticalSection {
  // With 4-byte pointers the members come to 24 bytes, with 8-byte pointers to 40; long has 4
  // bytes in this ABI. InitializeCriticalSection writes the whole structure, so a smaller one
  // would be overrun.
  void* debug_info;
  long lock_count, recursion_count;
  void *owning_thread, *lock_semaphore;
  uintptr_t spin_count;
};
using ThreadProc = unsigned long(STDCALL*)(void* parameter);
// Only the leading member is declared. The system hands over a pointer to its own longer record,
// so this type must never be used to allocate or copy one.
struct ExceptionRecord {
  unsigned long code;
};
struct ExceptionPointers {
  ExceptionRecord* record;
  void* context;
};
using ExceptionFilter = long(STDCALL*)(ExceptionPointers* exception);

__declspec(dllimport) int STDCALL CloseHandle(void* handle);
__declspec(dllimport) int STDCALL CopyFileW(const wchar_t* from, const wchar_t* to, int fail_if_exists);
__declspec(dllimport) int STDCALL CreateDirectoryW(const wchar_t* path, void* security);
__declspec(dllimport) void* STDCALL CreateEventW(void* security, int manual_reset, int initial_state, const wchar_t* name);
__declspec(dllimport) void* STDCALL CreateThread(void* security, size_t stack_size, ThreadProc start, void* parameter,
                                                 unsigned long flags, unsigned long* id);
__declspec(dllimport) void STDCALL DeleteCriticalSection(CriticalSection* section);
__declspec(dllimport) int STDCALL DeleteFileW(const wchar_t* path);
__declspec(dllimport) void STDCALL EnterCriticalSection(CriticalSection* section);
// The noreturn attribute lets ReportFault and mainCRTStartup end without a return value.
__declspec(dllimport) __attribute__((noreturn)) void STDCALL ExitProcess(unsigned code);
__declspec(dllimport) int STDCALL FreeLibrary(void* module);
__declspec(dllimport) unsigned long STDCALL GetCurrentProcessId(void);
__declspec(dllimport) unsigned long STDCALL GetLastError(void);
__declspec(dllimport) unsigned long STDCALL GetModuleFileNameW(void* module, wchar_t* name, unsigned long size);
__declspec(dllimport) void* STDCALL GetProcAddress(void* module, const char* name);
__declspec(dllimport) unsigned long STDCALL GetTempPathW(unsigned long size, wchar_t* path);
__declspec(dllimport) void STDCALL InitializeCriticalSection(CriticalSection* section);
__declspec(dllimport) void STDCALL LeaveCriticalSection(CriticalSection* section);
__declspec(dllimport) void* STDCALL LoadLibraryW(const wchar_t* name);
__declspec(dllimport) int STDCALL RemoveDirectoryW(const wchar_t* path);
__declspec(dllimport) int STDCALL SetEvent(void* event);
__declspec(dllimport) ExceptionFilter STDCALL SetUnhandledExceptionFilter(ExceptionFilter filter);
__declspec(dllimport) unsigned long STDCALL WaitForSingleObject(void* handle, unsigned long milliseconds);
}

namespace {

// Counts shared with the module and with other threads change only by
// interlocked operations, as the platform's own inline code changes them.
long CountUp(long* count) { return __atomic_add_fetch(count, 1, __ATOMIC_SEQ_CST); }
// Returns the new count, so among threads that let go at once exactly one sees zero.
long CountDown(long* count) { return __atomic_sub_fetch(count, 1, __ATOMIC_SEQ_CST); }
long CountOf(const long* count) { return __atomic_load_n(count, __ATOMIC_SEQ_CST); }

// Holds a critical section for a scope.
class Locked {
 public:
  explicit Locked(CriticalSection* section) : section_(section) { EnterCriticalSection(section_); }
  ~Locked() { LeaveCriticalSection(section_); }
  // A copy would leave the section a second time in its destructor.
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  CriticalSection* section_;
};

// Worker threads report through Fail too, hence the interlocked count. Run turns a nonzero count
// into exit status 1.
long failures = 0;

// Reports and carries on, so one run can show several failures; callers decide whether to stop.
// _vsnprintf need not terminate text that fills its limit, so the last byte is set by hand and
// longer messages are cut at 511 characters.
void Fail(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  _vsnprintf(text, sizeof text - 1, format, args);
  va_end(args);
  text[sizeof text - 1] = 0;
  printf("msabi: FAILED: %s\n", text);
  CountUp(&failures);
}

// ---------------------------------------------------------------------------
// The interface's binary form (interface version 2).

constexpr int kPlanarY = 1, kPlanarU = 2, kPlanarV = 4;
constexpr int kPlanes[] = {kPlanarY, kPlanarU, kPlanarV};
constexpr int kYV12 = int(0xA0000008u), kI420 = int(0xA0000010u), kYUY2 = 0x60000004, kRGB32 = 0x50000002;
constexpr int kSuccessor422 = int(0xA0000308u);
constexpr int kTff = 2;
constexpr int kIntegerSse = 0x08, kSse2 = 0x20;

// Eight 4-byte members put num_audio_samples at offset 32, already a multiple of 8, so no padding
// arises: 32 + 8 + 8 = 48 on both platforms.
struct VideoInfo {
  int width, height;
  unsigned fps_numerator, fps_denominator;
  int num_frames, pixel_type, audio_samples_per_second, sample_type;
  int64_t num_audio_samples;
  int nchannels, image_type;
};
static_assert(sizeof(VideoInfo) == 48);

// data is the aligned address MakeFrame hands out, while allocation is what malloc returned; only
// the latter may go to free.
struct FrameBuffer {
  uint8_t* data;
  int data_size;
  long sequence_number;
  long refcount;
  void* allocation;  // this host's own, after the interface's members
};

// refcount counts the handles to this frame. The buffer's own count holds one for the frame as
// long as refcount is above zero, as AddRef and Release keep it.
struct Frame {
  long refcount;
  FrameBuffer* vfb;
  int offset, pitch, row_size, height, offsetU, offsetV, pitchUV;
};
// On 64-bit the 4-byte count is padded to 8, which puts vfb at 8 and offset at 16; on 32-bit they
// are at 4 and 8.
static_assert(offsetof(Frame, vfb) == sizeof(void*) && offsetof(Frame, offset) == 2 * sizeof(void*));

// A frame handle or a clip handle as a method returns it: one pointer,
// returned through a hidden pointer because the class has a destructor.
struct FrameHandle {
  Frame* frame;
};

struct Clip;
// Two shorts and a union of pointer size: 8 bytes on 32-bit, 16 on 64-bit. That size decides how
// Construct passes one by value.
struct Value {
  short type;
  short array_size;
  union {
    Clip* clip;
    bool boolean;
    int integer;
    float floating_pt;
    const char* string;
    const Value* array;
  };
};
static_assert(sizeof(Value) == 2 * sizeof(void*));

struct Env;
using Factory = Value*(__cdecl*)(Value* result, Value args, void* user_data, Env* env);

// A clip: vtable pointer and count, then what this host keeps.
struct ClipVtable {
  // The order of the members is the order of the slots and must not change. GetFrame's hidden
  // result pointer comes right after the object pointer.
  int(STDCALL* GetVersion)(Clip*);
  FrameHandle*(STDCALL* GetFrame)(Clip*, FrameHandle* result, int n, Env* env);
  bool(STDCALL* GetParity)(Clip*, int n);
  void(STDCALL* GetAudio)(Clip*, void* buf, int64_t start, int64_t count, Env* env);
  int(STDCALL* SetCacheHints)(Clip*, int hints, int range);
  const VideoInfo*(STDCALL* GetVideoInfo)(Clip*);
  // On 32-bit the destructor alone takes the object in ECX; the other methods take it on the
  // stack.
  void*(THISCALL* Destroy)(Clip*, unsigned flags);
};

// The module reads and counts through these two members, so they have to lead every clip of this
// host.
struct Clip {
  const ClipVtable* vtable;
  long refcnt;
};

// What ThrowError throws: the name and kind a host's catch matches.
class AvisynthError {
 public:
  // Keeps the pointer and copies nothing. ThrowError passes text that Format stored in the
  // environment, so the message is still readable after the catch.
  explicit AvisynthError(const char* m) : msg(m) {}
  const char* const msg;
};

// ---------------------------------------------------------------------------
// Calls into the module, guarded.

using Word = uintptr_t;

// Input and output block of varkel_guarded_call, which takes no arguments of its own. The asserts
// below pin offsets in it, so a member added or moved here shifts what they fix. On 32-bit
// fourteen words put fpu at 56, and its 28 bytes put control_before at 84.
struct GuardState {
  Word fn, args, nwords, ecx, host_sp, sp_before, sp_after, ax, dx;
#if defined(_M_IX86)
  Word bx, si, di, bp, flags;
  uint32_t fpu[7];
  uint16_t control_before;
#else
  Word bx, si, di, bp, r12, r13, r14, r15, flags;
  // The x87 environment fills seven of these words. The eighth brings xmm to offset 176, a
  // multiple of 16.
  uint32_t fpu[8];
  uint8_t xmm[10][16];
  uint16_t control_before;
#endif
};
#if defined(_M_IX86)
static_assert(offsetof(GuardState, fpu) == 56 && offsetof(GuardState, control_before) == 84);
#else
static_assert(offsetof(GuardState, fpu) == 144 && offsetof(GuardState, xmm) == 176 &&
              offsetof(GuardState, control_before) == 336);
#endif

}  // namespace

extern "C" {
// One global block means one guarded call at a time. A callback that the module makes during such
// a call must not start another, since GuardedCall clears the block first.
GuardState varkel_guard;
// A const object has internal linkage in C++ unless an earlier declaration says extern; this line
// keeps the symbol visible outside.
extern const uint8_t varkel_xmm_canary[160];
// Ten blocks of 16 bytes: after a 64-bit call, block i is what XMM(i + 6) has to hold.
const uint8_t varkel_xmm_canary[160] = {
    0x06, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0x66, 0x07, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
    14, 0x77, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0x88, 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    12, 13, 14, 0x99, 0x0a, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xaa, 0x0b, 1, 2, 3, 4, 5, 6, 7, 8, 9,
    10, 11, 12, 13, 14, 0xbb, 0x0c, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xcc, 0x0d, 1, 2, 3, 4, 5, 6,
    7, 8, 9, 10, 11, 12, 13, 14, 0xdd, 0x0e, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xee, 0x0f, 1, 2, 3,
    4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xff};
void varkel_guarded_call(void);
}

namespace {

// On 32-bit a stdcall or thiscall callee removes its own stack arguments and a cdecl callee leaves
// them to the caller. GuardedCall checks the stack pointer against that.
enum class Convention { kStdcall, kCdecl, kThiscall };

// Calls fn with `words` as its arguments in the given convention (on 64-bit
// there is one convention: the first four words in registers). `hidden` is
// the hidden return pointer the callee must hand back, or null.
Word GuardedCall(const char* what, const void* fn, Convention convention, const void* hidden, const Word* words,
                 int count) {
  // Eight words are enough for the longest call here, GetAudio on 32-bit, with seven. A longer
  // argument list needs a larger array, since count is not checked.
  Word args[8] = {};
  int stack_words = count;
  Word ecx = 0;
#if defined(_M_IX86)
  // The first word travels in ECX and leaves the stack list. The destructor's two words thus
  // become the object in ECX and one stack word, the flags.
  if (convention == Convention::kThiscall) {
    ecx = words[0];
    ++words;
    --stack_words;
  }
#endif
  for (int i = 0; i < stack_words; ++i) args[i] = words[i];
  // Cleared before each call, so that no result of the previous call can pass for one of this
  // call.
  varkel_guard = {};
  varkel_guard.fn = Word(fn);
  varkel_guard.args = Word(args);
  varkel_guard.nwords = Word(stack_words);
  varkel_guard.ecx = ecx;
  varkel_guarded_call();

  const GuardState& g = varkel_guard;
  // Stays zero on 64-bit, where the caller always cleans up.
  Word popped = 0;
#if defined(_M_IX86)
  // GetFrame on 32-bit has four words (clip, result, number, environment), so the callee must move
  // the stack pointer by 16 bytes.
  if (convention != Convention::kCdecl) popped = Word(stack_words) * sizeof(Word);
  const Word saved[] = {g.bx, g.si, g.di, g.bp};
  const Word canary[] = {0x0b0b0b0b, 0x51515151, 0xd1d1d1d1, 0xbebebebe};
  const char* names[] = {"EBX", "ESI", "EDI", "EBP"};
#else
  (void)convention;
  const Word saved[] = {g.bx, g.si, g.di, g.bp, g.r12, g.r13, g.r14, g.r15};
  // Each register has a pattern of its own, so two registers restored in swapped places are
  // noticed as well.
  const Word canary[] = {0x0b0b0b0b0b0b0b0b, 0x5151515151515151, 0xd1d1d1d1d1d1d1d1, 0xbebebebebebebebe,
                         0x1212121212121212, 0x1313131313131313, 0x1414141414141414, 0x1515151515151515};
  const char* names[] = {"RBX", "RSI", "RDI", "RBP", "R12", "R13", "R14", "R15"};
  // In the 64-bit convention XMM6 to XMM15 belong to the caller; lower XMM registers may change
  // freely.
  for (int i = 0; i < 10; ++i)
    if (memcmp(g.xmm[i], varkel_xmm_canary + 16 * i, 16) != 0) Fail("%s: XMM%d not preserved", what, i + 6);
#endif
  if (g.sp_after - g.sp_before != popped)
    Fail("%s: the stack pointer moved by %d bytes, not %d", what, int(g.sp_after - g.sp_before), int(popped));
  for (size_t i = 0; i < sizeof saved / sizeof saved[0]; ++i)
    if (saved[i] != canary[i]) Fail("%s: %s not preserved", what, names[i]);
  // Bit 10 of the flags is the direction flag. Code in this ABI expects it clear on return, or
  // later string instructions would run backwards.
  if (g.flags & 0x400) Fail("%s: the direction flag is left set", what);
  // x87 environment: control word, status word (TOP in bits 11-13), tag word.
  const uint32_t control = g.fpu[0] & 0xffff, top = (g.fpu[1] >> 11) & 7, tags = g.fpu[2] & 0xffff;
  // The tag word has two bits per register, and 0xffff marks all eight empty. MMX code that
  // returns without EMMS leaves tags that say otherwise, and later x87 loads would overflow the
  // register stack.
  if (tags != 0xffff || top != 0) Fail("%s: the x87/MMX registers are left in use (tags %04x, top %u)", what, tags, top);
  if (control != g.control_before) Fail("%s: the x87 control word went from %04x to %04x", what, g.control_before, control);
  if (hidden && g.ax != Word(hidden)) Fail("%s: EAX/RAX is not the hidden return pointer", what);
  // The whole register comes back. A callee returning bool defines only its low byte, so such
  // callers mask the result.
  return g.ax;
}

// Turns each argument into one machine word. The final 0 keeps the array from being empty when
// there are no arguments and is left out of the count.
template <class... Words>
Word Guarded(const char* what, const void* fn, Convention convention, const void* hidden, Words... words) {
  const Word list[] = {Word(words)..., 0};
  return GuardedCall(what, fn, convention, hidden, list, int(sizeof...(words)));
}

// An int64 argument: two stack words on 32-bit, low word first.
#if defined(_M_IX86)
#define INT64_WORDS(v) Word(uint64_t(v) & 0xffffffffu), Word(uint64_t(v) >> 32)
#else
// GetAudio therefore has five argument words on 64-bit (clip, buffer, start, count, environment)
// and seven on 32-bit.
#define INT64_WORDS(v) Word(v)
#endif

// ---------------------------------------------------------------------------
// Frames and the environment.

// The frames this host made, from any thread (the module asks for its
// output frames on the thread it serves).
constexpr int kMaxFrames = 1024;
// Owns every frame until FreeFrames. The fullest run has four threads with 128 requests each: with
// one output frame per request that is 512, plus four cached source frames.
Frame* frames[kMaxFrames];
int frame_count = 0;
CriticalSection frames_lock;

// A frame that found no place could be neither checked nor freed, so a full table ends the
// process.
void Remember(Frame* f) {
  Locked hold(&frames_lock);
  if (frame_count == kMaxFrames) {
    Fail("too many frames");
    ExitProcess(2);
  }
  frames[frame_count++] = f;
}

// Lays the three planes out in one buffer and returns the frame with both counts at zero; the
// caller takes the first reference with AddRef. For 100x12 at alignment 16 the pitches are 128 and
// 80, the planes begin at 0, 1536 and 2016, and size is 2512.
Frame* MakeFrame(int width, int height, int align, uint8_t fill) {
  if (align < 16) align = 16;
  // Rounds up to the alignment and adds one unit more, so that the pitch always exceeds the row
  // size. A module that takes one for the other then produces wrong rows.
  const int pitch = (width + align - 1) / align * align + align;
  const int pitch_uv = (width / 2 + align - 1) / align * align + align;
  const int luma = pitch * height, chroma = pitch_uv * (height / 2);
  auto* vfb = static_cast<FrameBuffer*>(malloc(sizeof(FrameBuffer)));
  auto* f = static_cast<Frame*>(malloc(sizeof(Frame)));
  const int size = luma + 2 * chroma + align;
  // The 64 spare bytes leave room for moving the start up to a 64-byte boundary, at most 63 bytes
  // on.
  auto* data = static_cast<uint8_t*>(malloc(size_t(size) + 64));
  memset(data, fill, size_t(size) + 64);
  // The outer remainder keeps an address that is already aligned where it is, instead of moving it
  // by 64.
  uint8_t* aligned = data + (64 - uintptr_t(data) % 64) % 64;
  *vfb = {aligned, size, 0, 0, data};
  *f = {0, vfb, 0, pitch, width, height, luma, luma + chroma, pitch_uv};
  Remember(f);
  return f;
}

// Frees whatever the counts say and takes no lock. Call it only once no thread runs and no handle
// or cache slot will be used again; the callers check the counts first.
void FreeFrames() {
  for (int i = 0; i < frame_count; ++i) {
    free(frames[i]->vfb->allocation);
    free(frames[i]->vfb);
    free(frames[i]);
  }
  frame_count = 0;
}

// The frames someone still refers to.
int LiveFrames() {
  // Holds the table still while counting, though the counts themselves may change meanwhile. The
  // figure is exact only when no worker runs.
  Locked hold(&frames_lock);
  int live = 0;
  for (int i = 0; i < frame_count; ++i) live += CountOf(&frames[i]->refcount) != 0;
  return live;
}

// The handle semantics the module's inline code follows too.
void AddRef(Frame* f) {
  if (CountUp(&f->refcount) == 1) CountUp(&f->vfb->refcount);
}
// The buffer is read first: once the frame's count is 0 a host may reuse
// the frame over another buffer.
void Release(Frame* f) {
  FrameBuffer* const vfb = f->vfb;
  if (CountDown(&f->refcount) == 0) CountDown(&vfb->refcount);
}

// A plane value other than U or V gives luma. The offsets are relative to the aligned data, not to
// the allocation.
uint8_t* Plane(const Frame* f, int plane) {
  return f->vfb->data + (plane == kPlanarU ? f->offsetU : plane == kPlanarV ? f->offsetV : f->offset);
}
int Pitch(const Frame* f, int plane) { return plane == kPlanarY ? f->pitch : f->pitchUV; }

// The two strings are kept by pointer and may lie inside the module, so they are to be read only
// while it is loaded.
struct Registered {
  const char* name;
  const char* params;
  Factory apply;
  void* user_data;
};

// The vtable pointer has to come first, because the module finds the slots through the object's
// first word. The rest is this host's own.
struct Env {
  const void* const* vtable;
  int cpu_flags;
  // Room for more than the three expected functions, so that surplus registrations are counted and
  // reported by Run.
  Registered functions[8];
  int function_count;
  char* strings[64];
  int string_count;
};

// The only environment of the run. Run sets it before the entry point is called, since CheckSelf
// compares every incoming object pointer with it and the workers pass it to GetFrame.
Env* the_env;

// Also serves the child clips, to check that the module hands on the environment it was given. On
// false the caller should not use self's members.
bool CheckSelf(Env* self, const char* slot) {
  if (self == the_env) return true;
  Fail("%s called with %p as this, not the environment", slot, static_cast<void*>(self));
  return false;
}

// Copies exactly length bytes, so the caller must have that many. The copy lives until Run frees
// the list. When 64 are stored the result is an empty literal, which is not in the list and so is
// never freed.
char* Keep(Env* self, const char* s, int length) {
  if (self->string_count == 64) return const_cast<char*>("");
  char* copy = static_cast<char*>(malloc(size_t(length) + 1));
  memcpy(copy, s, size_t(length));
  copy[length] = 0;
  return self->strings[self->string_count++] = copy;
}

// Text beyond 1023 characters is cut. The result is a stored copy, so it outlives this stack
// buffer.
char* Format(Env* self, const char* format, va_list args) {
  char text[1024];
  _vsnprintf(text, sizeof text - 1, format, args);
  text[sizeof text - 1] = 0;
  return Keep(self, text, int(strlen(text)));
}

// The slots a module of these functions has no business calling.
void Unexpected(Env* self, int slot) {
  // Records the failure and returns. The slot then gives back a neutral value, and the run goes on
  // to show what else is wrong.
  CheckSelf(self, "an environment slot");
  Fail("the module called environment slot %d", slot);
}

void* THISCALL EnvDestroy(Env* self, unsigned) {
  Unexpected(self, 0);
  return self;
}
int STDCALL GetCPUFlags(Env* self) {
  return CheckSelf(self, "GetCPUFlags") ? self->cpu_flags : 0;
}
char* STDCALL SaveString(Env* self, const char* s, int length) {
  CheckSelf(self, "SaveString");
  return Keep(self, s, length < 0 ? int(strlen(s)) : length);
}
char* __cdecl Sprintf(Env* self, const char* format, ...) {
  CheckSelf(self, "Sprintf");
  va_list args;
  va_start(args, format);
  char* text = Format(self, format, args);
  va_end(args);
  return text;
}
char* STDCALL VSprintf(Env* self, const char* format, va_list args) {
  CheckSelf(self, "VSprintf");
  return Format(self, format, args);
}
[[noreturn]] void __cdecl ThrowError(Env* self, const char* format, ...) {
  CheckSelf(self, "ThrowError");
  va_list args;
  va_start(args, format);
  char* text = Format(self, format, args);
  va_end(args);
  throw AvisynthError(text);
}
void STDCALL AddFunction(Env* self, const char* name, const char* params, Factory apply, void* user_data) {
  if (CheckSelf(self, "AddFunction") && self->function_count < 8) self->functions[self->function_count++] = {name, params, apply, user_data};
}
bool STDCALL FunctionExists(Env* self, const char*) {
  Unexpected(self, 7);
  return false;
}
Value* STDCALL Invoke(Env* self, Value* result, const char*, Value, const char**) {
  Unexpected(self, 8);
  *result = {'v', 0, {}};
  return result;
}
Value* STDCALL GetVar(Env* self, Value* result, const char*) {
  Unexpected(self, 9);
  *result = {'v', 0, {}};
  return result;
}
bool STDCALL SetVar(Env* self, const char*, const Value*) {
  Unexpected(self, 10);
  return false;
}
bool STDCALL SetGlobalVar(Env* self, const char*, const Value*) {
  Unexpected(self, 11);
  return false;
}
void STDCALL PushContext(Env* self, int) { Unexpected(self, 12); }
void STDCALL PopContext(Env* self) { Unexpected(self, 13); }
Frame* RegistryFrame(int width, int height);
bool registry_serves = false;  // while set, NewVideoFrame takes frames from the registry

FrameHandle* STDCALL NewVideoFrame(Env* self, FrameHandle* result, const VideoInfo* vi, int align) {
  CheckSelf(self, "NewVideoFrame");
  if (registry_serves) {
    result->frame = RegistryFrame(vi->width, vi->height);
    return result;
  }
  // Prefilled, so that what the module leaves unwritten shows.
  Frame* f = MakeFrame(vi->width, vi->height, align, 0xcd);
  AddRef(f);
  result->frame = f;
  return result;
}
bool STDCALL MakeWritable(Env* self, FrameHandle*) {
  Unexpected(self, 15);
  return false;
}
void STDCALL BitBlt(Env* self, uint8_t*, int, const uint8_t*, int, int, int) { Unexpected(self, 16); }
void STDCALL AtExit(Env* self, void (*)(void*, Env*), void*) { Unexpected(self, 17); }
void STDCALL CheckVersion(Env* self, int) { Unexpected(self, 18); }
FrameHandle* STDCALL Subframe(Env* self, FrameHandle* result, FrameHandle, int, int, int, int) {
  Unexpected(self, 19);
  result->frame = nullptr;
  return result;
}
int STDCALL SetMemoryMax(Env* self, int) {
  Unexpected(self, 20);
  return 0;
}
int STDCALL SetWorkingDir(Env* self, const char*) {
  Unexpected(self, 21);
  return 0;
}

// The index is the slot number the module calls by, and the same number goes to Unexpected;
// NewVideoFrame, for instance, is 14. Entries must not be reordered or left out.
const void* const kEnvVtable[22] = {
    reinterpret_cast<const void*>(EnvDestroy),     reinterpret_cast<const void*>(GetCPUFlags),
    reinterpret_cast<const void*>(SaveString),     reinterpret_cast<const void*>(Sprintf),
    reinterpret_cast<const void*>(VSprintf),       reinterpret_cast<const void*>(ThrowError),
    reinterpret_cast<const void*>(AddFunction),    reinterpret_cast<const void*>(FunctionExists),
    reinterpret_cast<const void*>(Invoke),         reinterpret_cast<const void*>(GetVar),
    reinterpret_cast<const void*>(SetVar),         reinterpret_cast<const void*>(SetGlobalVar),
    reinterpret_cast<const void*>(PushContext),    reinterpret_cast<const void*>(PopContext),
    reinterpret_cast<const void*>(NewVideoFrame),  reinterpret_cast<const void*>(MakeWritable),
    reinterpret_cast<const void*>(BitBlt),         reinterpret_cast<const void*>(AtExit),
    reinterpret_cast<const void*>(CheckVersion),   reinterpret_cast<const void*>(Subframe),
    reinterpret_cast<const void*>(SetMemoryMax),   reinterpret_cast<const void*>(SetWorkingDir),
};

// ---------------------------------------------------------------------------
// The source clip: frames of seeded noise, every call it receives recorded.

struct SourceClip {
  // Has to stay the first member, because Self turns the module's Clip pointer back into this type
  // by a cast.
  Clip base;
  VideoInfo vi;
  // At most four frames are stored, however many vi.num_frames announces. Clips whose frames are
  // really fetched must therefore not be longer than four.
  Frame* frames[4];
  int last_parity_n;
  void* audio_buf;
  int64_t audio_start, audio_count;
  bool destroyed;
};

SourceClip* Self(Clip* c) { return reinterpret_cast<SourceClip*>(c); }
int STDCALL SourceGetVersion(Clip*) { return 2; }
FrameHandle* STDCALL SourceGetFrame(Clip* c, FrameHandle* result, int n, Env* env) {
  SourceClip* s = Self(c);
  CheckSelf(env, "the child's GetFrame");
  // A wrong number is reported first and then clamped, so that the module still gets a frame and
  // the run can go on.
  if (n < 0 || n >= s->vi.num_frames) Fail("the child was asked for frame %d of %d", n, s->vi.num_frames);
  Frame* f = s->frames[n < 0 ? 0 : n >= s->vi.num_frames ? s->vi.num_frames - 1 : n];
  // The reference of the handle the module receives. DriveFunction later checks that each one has
  // been given back.
  AddRef(f);
  result->frame = f;
  return result;
}
bool STDCALL SourceGetParity(Clip* c, int n) {
  Self(c)->last_parity_n = n;
  // True for 1, 4, 7 and so on. DriveFunction asks for 4, which gives true, while half of it, 2,
  // gives false; a filter that halves the number before asking is noticed.
  return n % 3 == 1;
}
// Only notes what arrived and writes nothing to the buffer, so the caller can compare pointer,
// start and count.
void STDCALL SourceGetAudio(Clip* c, void* buf, int64_t start, int64_t count, Env*) {
  SourceClip* s = Self(c);
  s->audio_buf = buf;
  s->audio_start = start;
  s->audio_count = count;
}
int STDCALL SourceSetCacheHints(Clip*, int, int) { return 0; }
const VideoInfo* STDCALL SourceGetVideoInfo(Clip* c) { return &Self(c)->vi; }
// The host keeps a reference of its own, so getting here means that the module released once too
// often. Nothing is freed, because the clip is not on the heap.
void* THISCALL SourceDestroy(Clip* c, unsigned) {
  Fail("the module dropped the child's last reference");
  reinterpret_cast<SourceClip*>(c)->destroyed = true;
  return c;
}

const ClipVtable kSourceVtable = {SourceGetVersion, SourceGetFrame,      SourceGetParity, SourceGetAudio,
                                  SourceSetCacheHints, SourceGetVideoInfo, SourceDestroy};

// Shared by all callers of NextByte and not locked: it is for the main thread. The cache computes
// its bytes without it.
uint32_t random_state;
uint8_t NextByte() {
  random_state = random_state * 1664525u + 1013904223u;
  // Takes the top byte, since the low bits of a generator modulo a power of two repeat after short
  // periods.
  return uint8_t(random_state >> 24);
}

void MakeSource(SourceClip* s, int width, int height, int pixel_type, int num_frames, uint32_t seed) {
  memset(s, 0, sizeof *s);
  s->base = {&kSourceVtable, 1};  // this host's own reference
  s->vi = {width, height, 30000, 1001, num_frames, pixel_type, 48000, 2, 123456789012345, 2, kTff};
  random_state = seed;
  // The refusal with 1073741824 frames stores four, and a cache, which passes 0, stores none.
  const int stored = num_frames < 4 ? num_frames : 4;
  for (int i = 0; i < stored; ++i) {
    Frame* f = s->frames[i] = MakeFrame(width, height, 16, 0);
    for (int plane : kPlanes) {
      // Chroma planes have half the width and height. This layout is used whatever pixel_type
      // says; the type is only announced in vi.
      const int w = plane == kPlanarY ? width : width / 2, h = plane == kPlanarY ? height : height / 2;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) Plane(f, plane)[y * Pitch(f, plane) + x] = NextByte();
    }
  }
}

// ---------------------------------------------------------------------------
// The functions' output, computed plainly.

uint8_t Average(int a, int b) { return uint8_t((a + b + 1) >> 1); }
// Rounds up twice and takes one off in between. For (200, 100): the average is 150, less one 149,
// and the average of 200 and 149 is 175. For (3, 0) it gives 2, where without the decrement it
// would be 3 against an exact 2.25.
uint8_t Blend31(int a, int b) {
  const int m = Average(a, b);
  // The decrement stops at zero: for (0, 0) the result is 0 instead of an average with -1.
  return Average(a, m == 0 ? 0 : m - 1);
}
// For (200, 0): the average 100 becomes 99, Blend31 gives 150, and the average of 200 and 150 is
// 175.
uint8_t Blend71(int a, int b) { return Average(a, Blend31(a, b)); }

// The values index kNames and kParams and are also the order in which Run expects the
// registrations, so all of them change together.
enum Function { kReduceBy2, kReduceBy2At60, kSelectTopFields };
const char* const kNames[] = {"VarkelReduceBy2", "VarkelReduceBy2At60", "VarkelSelectTopFields"};
const char* const kParams[] = {"c", "ci", "c"};

// Output pixel (x, y) of one plane of output frame n: `at(row, column)` reads
// the source plane; `h` is the output plane's height.
template <class At>
uint8_t Expected(Function function, int field_order, int n, bool chroma, int x, int y, int h, At at) {
  // Output row y comes from source row 2y or, for a bottom field, 2y + 1; the neighbour blended in
  // is two rows away, in the same field. at() checks no bounds, so each case must stay inside the
  // plane by itself.
  switch (function) {
    case kReduceBy2:
      if (!chroma) return at(2 * y, 2 * x);
      // The last row has no following row of its field. It is blended with itself, which returns
      // the value unchanged.
      return Blend71(at(2 * y, 2 * x), at(y == h - 1 ? 2 * y : 2 * y + 2, 2 * x));
    case kSelectTopFields:
      if (!chroma) return at(2 * y, x);
      return Blend71(at(2 * y, x), at(y == h - 1 ? 2 * y : 2 * y + 2, x));
    case kReduceBy2At60:
      // With field order 0 the even output frames are bottom fields, with 1 the odd ones. Unlike
      // the other two functions, this one treats luma and chroma alike.
      if (n % 2 == field_order) {  // the bottom field
        if (y == 0) return at(1, 2 * x);
        // Row 1 of a bottom field takes three parts of source row 3 and one of row 1. Row 0 would
        // need row -1 and is copied above.
        return Blend31(at(2 * y + 1, 2 * x), at(2 * y - 1, 2 * x));
      }
      if (y == h - 1) return at(2 * y, 2 * x);
      // Row 1 of a top field takes three parts of source row 2 and one of row 4. On the last row
      // 2y + 2 would lie just past the plane, hence the copy above.
      return Blend31(at(2 * y, 2 * x), at(2 * y + 2, 2 * x));
  }
  return 0;
}

// ---------------------------------------------------------------------------

struct Module {
  const char* label;
  Env env;
};

// Calls a registered function with [clip, extra...]; returns the filter, or
// null with the message caught.
Clip* Construct(Module& m, Function function, SourceClip& source, int extra, bool guarded, const char** message) {
  // Both elements are filled for every function; the array size decides how many of them count.
  Value elements[2] = {};
  elements[0].type = 'c';
  elements[0].clip = &source.base;
  CountUp(&source.base.refcnt);  // the argument holds one reference
  elements[1].type = 'i';
  elements[1].integer = extra;
  // The sizes follow the parameter strings: two for "ci", one for "c".
  Value args = {'a', short(function == kReduceBy2At60 ? 2 : 1), {}};
  args.array = elements;
  const Registered* r = nullptr;
  // The comparison includes the terminating zero. Without it VarkelReduceBy2 would also match the
  // start of VarkelReduceBy2At60.
  for (int i = 0; i < m.env.function_count; ++i)
    if (m.env.functions[i].name && memcmp(m.env.functions[i].name, kNames[function], strlen(kNames[function]) + 1) == 0)
      r = &m.env.functions[i];
  if (!r) {
    Fail("%s: %s is not registered", m.label, kNames[function]);
    return nullptr;
  }
  Value result = {};
  Clip* filter = nullptr;
  *message = nullptr;
  // Usually 2 here: the host's own reference and the argument's. A new filter has to make it 3,
  // and a refused construction has to leave it at 2.
  const long before = source.base.refcnt;
  if (guarded) {
    // A call that returns: checked around. The argument value goes by value:
    // its 8 bytes on the 32-bit stack, the address of a copy on 64-bit.
#if defined(_M_IX86)
    Word words[2];
    // The words carry the bytes of the value itself, so the factory gets five stack words: result,
    // two for the value, user data and environment.
    memcpy(words, &args, sizeof args);
    Guarded("the factory", reinterpret_cast<const void*>(r->apply), Convention::kCdecl, &result, &result, words[0],
            words[1], r->user_data, &m.env);
#else
    // The callee may change its by-value argument, so it gets the address of a copy.
    Value copy = args;
    Guarded("the factory", reinterpret_cast<const void*>(r->apply), Convention::kCdecl, &result, &result, &copy,
            r->user_data, &m.env);
#endif
  } else {
    // A call that raises unwinds the module's frames up to this catch.
    try {
      r->apply(&result, args, r->user_data, &m.env);
      // Reached only when the factory returned, which in this branch is already the failure.
      Fail("%s: %s was constructed where it should have failed", m.label, kNames[function]);
    } catch (AvisynthError& e) {
      *message = e.msg;
    } catch (...) {
      Fail("%s: %s raised something other than AvisynthError", m.label, kNames[function]);
    }
  }
  if (!*message) {
    if (result.type != 'c' || !result.clip) {
      Fail("%s: %s returned a value of type %d", m.label, kNames[function], result.type);
    } else {
      filter = result.clip;  // the value's reference is now this host's
      // The returned value's single reference passes to the caller, who gives it back through
      // Drop.
      if (filter->refcnt != 1) Fail("%s: the new filter holds %ld references", m.label, filter->refcnt);
    }
    if (source.base.refcnt != before + (filter ? 1 : 0))
      Fail("%s: %s took the child from %ld to %ld references", m.label, kNames[function], before,
           source.base.refcnt);
  } else if (source.base.refcnt != before) {
    Fail("%s: a failed %s left the child at %ld references, not %ld", m.label, kNames[function],
         source.base.refcnt, before);
  }
  // Balances the CountUp above, so that afterwards only the host and the filter, if there is one,
  // hold the child.
  CountDown(&source.base.refcnt);  // the argument array goes
  return filter;
}

// The last reference goes: the scalar deleting destructor, flags 1.
void Drop(Clip* filter) {
  // While someone else still holds the filter this only counts down, and the destructor does not
  // run. The child's count, checked by the callers afterwards, then stays too high.
  if (CountDown(&filter->refcnt) == 0)
    Guarded("the destructor", reinterpret_cast<const void*>(filter->vtable->Destroy), Convention::kThiscall, nullptr,
            filter, 1);
}

struct Size {
  int width, height;
};

// The source frame output frame n is made from; past the end, the last.
int SourceFrameOf(Function function, int n, int source_frames) {
  // Two output frames come from each source frame: 4 and 5 both from 2. Nothing is clamped here,
  // so n must stay below twice the source length.
  if (function == kReduceBy2At60) return n / 2;
  // With three source frames, request 3 maps to frame 2.
  return n < source_frames ? n : source_frames - 1;
}

// Whether output frame n of `size`'s source frame `src` is the reference,
// byte for byte; the first difference is reported.
bool MatchesReference(Function function, int field_order, Size size, int cpu_flags, int n, const Frame* src,
                      const Frame* out) {
  const int out_w = function == kSelectTopFields ? size.width : size.width / 2, out_h = size.height / 2;
  for (int plane : kPlanes) {
    const bool chroma = plane != kPlanarY;
    const int w = chroma ? out_w / 2 : out_w, h = chroma ? out_h / 2 : out_h;
    const uint8_t* s = Plane(src, plane);
    const int sp = Pitch(src, plane);
    // Steps by the source's own pitch, which differs from the output's.
    auto at = [&](int row, int column) { return s[row * sp + column]; };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t want = Expected(function, field_order, n, chroma, x, y, h, at);
        const uint8_t got = Plane(out, plane)[y * Pitch(out, plane) + x];
        // Stops at the first wrong byte, because one wrong frame would otherwise print a line for
        // nearly every pixel.
        if (got != want) {
          Fail("%s(%d) %dx%d, flags %#x, frame %d, plane %d: byte (%d, %d) is %d, not %d", kNames[function],
               field_order, size.width, size.height, cpu_flags, n, plane, x, y, got, want);
          return false;
        }
      }
  }
  return true;
}
// Luma and chroma rows with and without the kernels' tail blocks, and the
// smallest frame.
constexpr Size kSizes[] = {{4, 4}, {12, 8}, {64, 16}, {100, 12}, {724, 24}};

void DriveFunction(Module& m, Function function, int field_order, Size size, int cpu_flags) {
  // Set before construction, so that the module finds these flags whether it asks in the factory
  // or later.
  m.env.cpu_flags = cpu_flags;
  SourceClip source;
  constexpr int kSourceFrames = 3;
  // The seed depends on size, function and field order but not on the flags, so both flag sets
  // work on the same source bytes.
  MakeSource(&source, size.width, size.height, kYV12, kSourceFrames,
             uint32_t(size.width * 7919 + size.height * 31 + function * 3 + field_order));
  const char* message = nullptr;
  Clip* filter = Construct(m, function, source, field_order, true, &message);
  if (!filter) return;
  const ClipVtable* v = filter->vtable;

  const int version = int(Guarded("GetVersion", reinterpret_cast<const void*>(v->GetVersion), Convention::kStdcall,
                                  nullptr, filter));
  if (version != 2) Fail("%s: GetVersion gave %d", kNames[function], version);
  const auto* vi = reinterpret_cast<const VideoInfo*>(
      Guarded("GetVideoInfo", reinterpret_cast<const void*>(v->GetVideoInfo), Convention::kStdcall, nullptr, filter));
  // The doubling function has to announce twice the frames and twice the rate, 60000/1001 from
  // 30000/1001, so the duration stays the same.
  const bool at60 = function == kReduceBy2At60;
  const int out_w = function == kSelectTopFields ? size.width : size.width / 2, out_h = size.height / 2;
  if (vi->width != out_w || vi->height != out_h || vi->num_frames != kSourceFrames * (at60 ? 2 : 1) ||
      vi->fps_numerator != (at60 ? 60000u : 30000u) || vi->fps_denominator != 1001u || vi->pixel_type != kYV12)
    Fail("%s %dx%d: the output is described as %dx%d, %d frames at %u/%u", kNames[function], size.width, size.height,
         vi->width, vi->height, vi->num_frames, vi->fps_numerator, vi->fps_denominator);

  // Every output frame, and past the end for the functions that clamp.
  const int requests = at60 ? 2 * kSourceFrames : kSourceFrames + 1;
  for (int n = 0; n < requests; ++n) {
    // Starts as null, so that a GetFrame that never fills its result is noticed.
    FrameHandle out = {nullptr};
    Guarded("GetFrame", reinterpret_cast<const void*>(v->GetFrame), Convention::kStdcall, &out, filter, &out, n,
            &m.env);
    if (!out.frame) {
      Fail("%s: GetFrame(%d) gave no frame", kNames[function], n);
      continue;
    }
    const Frame* src = source.frames[SourceFrameOf(function, n, kSourceFrames)];
    MatchesReference(function, field_order, size, cpu_flags, n, src, out.frame);
    // Gives up the host's only handle. The check after the destructor expects every count to be
    // back at zero.
    Release(out.frame);
  }

  // Masked because a bool comes back in the low byte only and the rest of the register is
  // undefined.
  const bool parity = bool(
      Guarded("GetParity", reinterpret_cast<const void*>(v->GetParity), Convention::kStdcall, nullptr, filter, 4) & 0xff);
  if (parity != (4 % 3 == 1) || source.last_parity_n != 4) Fail("%s: GetParity is not the child's", kNames[function]);
  char buffer[16];
  // Both numbers need more than 32 bits and differ in each half, so a truncated value, swapped
  // words or swapped arguments show up in what the child recorded.
  Guarded("GetAudio", reinterpret_cast<const void*>(v->GetAudio), Convention::kStdcall, nullptr, filter, buffer,
          INT64_WORDS(0x123456789ll), INT64_WORDS(0x2000000001ll), &m.env);
  if (source.audio_buf != buffer || source.audio_start != 0x123456789ll || source.audio_count != 0x2000000001ll)
    Fail("%s: GetAudio did not reach the child as asked", kNames[function]);
  const int hints = int(Guarded("SetCacheHints", reinterpret_cast<const void*>(v->SetCacheHints), Convention::kStdcall,
                                nullptr, filter, 1, 2));
  if (hints != 0) Fail("%s: SetCacheHints gave %d", kNames[function], hints);

  const long before = source.base.refcnt;
  Drop(filter);
  // The filter must give back exactly the one reference it took in its factory.
  if (source.base.refcnt != before - 1)
    Fail("%s: after the destructor the child holds %ld references, not %ld", kNames[function], source.base.refcnt,
         before - 1);
  // Covers source and output frames alike. Reading the table without its lock is possible because
  // no worker runs here.
  for (int i = 0; i < frame_count; ++i)
    if (frames[i]->refcount != 0 || frames[i]->vfb->refcount != 0)
      Fail("%s: a frame is still held after the destructor (%ld, %ld)", kNames[function], frames[i]->refcount,
           frames[i]->vfb->refcount);
  FreeFrames();
}

// ---------------------------------------------------------------------------
// Threads: the module served as a multithreaded host serves it. The child is
// a cache: each source frame made once, on its first request, and the very
// same Frame handed to every thread that asks; the cache holds one reference
// to each until it is emptied.

struct CachingClip {
  // First again, so that one pointer can be cast to Clip, SourceClip or CachingClip, and the
  // Source functions work on a cache unchanged.
  SourceClip source;  // its frames are the cache's
  // Guards the frame slots, not the reference counts, which change by interlocked operations.
  CriticalSection lock;
  uint32_t seed;
};

CachingClip* CacheOf(Clip* c) { return reinterpret_cast<CachingClip*>(c); }

// Byte (x, y) of a plane of source frame n: any frame, in any order.
uint8_t CachedByte(uint32_t seed, int n, int plane, int x, int y) {
  // Computed from the position alone. Threads make the frames in an unpredictable order, and a
  // running generator would then give different bytes on each run.
  uint32_t h = seed ^ uint32_t(n) * 0x9E3779B1u ^ uint32_t(plane) * 0x85EBCA77u ^ uint32_t(x) * 0xC2B2AE3Du ^
               uint32_t(y) * 0x27D4EB2Fu;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  return uint8_t(h >> 24);
}

Frame* CachedSource(CachingClip* cache, int n) {
  // Held until the frame is completely filled, so a second thread waits and never sees a partly
  // written one. MakeFrame takes frames_lock inside this lock; nothing takes the two the other way
  // round.
  Locked hold(&cache->lock);
  Frame*& slot = cache->source.frames[n];
  if (!slot) {
    const VideoInfo& vi = cache->source.vi;
    slot = MakeFrame(vi.width, vi.height, 16, 0);
    for (int plane : kPlanes) {
      const int w = plane == kPlanarY ? vi.width : vi.width / 2, h = plane == kPlanarY ? vi.height : vi.height / 2;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) Plane(slot, plane)[y * Pitch(slot, plane) + x] = CachedByte(cache->seed, n, plane, x, y);
    }
    // Taken before the lock is released, so the frame's count cannot fall to zero when another
    // thread releases its handle.
    AddRef(slot);  // the cache's own reference
  }
  // Adds no reference for the caller. The pointer holds good because the cache keeps its own until
  // EmptyCache; whoever passes it on as a handle must call AddRef.
  return slot;
}

FrameHandle* STDCALL CachingGetFrame(Clip* c, FrameHandle* result, int n, Env* env) {
  CachingClip* cache = CacheOf(c);
  CheckSelf(env, "the cache's GetFrame");
  const int frames = cache->source.vi.num_frames;
  // Reported and clamped, as in the plain source. The slot index must be in range before
  // CachedSource uses it.
  if (n < 0 || n >= frames) {
    Fail("the cache was asked for frame %d of %d", n, frames);
    n = n < 0 ? 0 : frames - 1;
  }
  // Counted outside the cache's lock, as the module counts the same frame.
  Frame* f = CachedSource(cache, n);
  AddRef(f);
  result->frame = f;
  return result;
}

// Differs from the plain source in GetFrame only.
const ClipVtable kCachingVtable = {SourceGetVersion,    CachingGetFrame,    SourceGetParity, SourceGetAudio,
                                   SourceSetCacheHints, SourceGetVideoInfo, SourceDestroy};

void MakeCache(CachingClip* cache, Size size, int num_frames, uint32_t seed) {
  // A length of 0 makes MakeSource store no frame, so the slots start out null and fill on
  // request. The real length is set afterwards and must not exceed the four slots.
  MakeSource(&cache->source, size.width, size.height, kYV12, 0, seed);
  cache->source.base.vtable = &kCachingVtable;
  cache->source.vi.num_frames = num_frames;
  cache->seed = seed;
  InitializeCriticalSection(&cache->lock);
}

// Only after all workers have ended, since it takes no lock and then deletes it. The frames lose
// the cache's reference here, but their memory stays until FreeFrames.
void EmptyCache(CachingClip* cache) {
  for (Frame*& f : cache->source.frames)
    if (f) {
      Release(f);
      f = nullptr;
    }
  DeleteCriticalSection(&cache->lock);
}

// Enough rounds that the threads' requests overlap although wine wakes the
// waiting threads one after another.
constexpr int kThreads = 4, kCachedFrames = 4, kRounds = 16;
constexpr unsigned long kInfinite = 0xffffffffu;
// 16 rounds of up to 8 output frames make 128. The factor 2 is for the function that doubles the
// frame count.
constexpr int kMaxRequests = kRounds * 2 * kCachedFrames;

// One thread of the host: every output frame of its filter, kRounds times,
// each round in an order of its own. The calls go straight to the vtable:
// the guard keeps its state in one global and serves the main thread only.
struct Worker {
  // A manual-reset event: once set, it also lets through a worker that arrives late.
  void* start;  // the event all workers wait for
  Clip* filter;
  CachingClip* cache;
  Function function;
  int field_order, cpu_flags;
  Size size;
  int order[kMaxRequests];
  int requests;
  void* thread;
};

unsigned long STDCALL RunWorker(void* parameter) {
  Worker* w = static_cast<Worker*>(parameter);
  // Counted before the wait and given back at the end, so a filter shared by all four threads is
  // counted by them concurrently. The host's own reference outlasts the threads, so no worker ever
  // drops the last one.
  CountUp(&w->filter->refcnt);  // the thread's own handle to the filter
  WaitForSingleObject(w->start, kInfinite);
  for (int i = 0; i < w->requests; ++i) {
    const int n = w->order[i];
    FrameHandle out = {nullptr};
    // An ordinary call through the slot, with the result pointer passed by hand as the second
    // argument.
    w->filter->vtable->GetFrame(w->filter, &out, n, the_env);
    if (!out.frame) {
      Fail("%s: GetFrame(%d) gave no frame on a worker thread", kNames[w->function], n);
      continue;
    }
    // Usually the frame the module has just asked for, taken from the cache again for the
    // comparison. No Release follows, because no reference was added.
    const Frame* src = CachedSource(w->cache, SourceFrameOf(w->function, n, kCachedFrames));
    MatchesReference(w->function, w->field_order, w->size, w->cpu_flags, n, src, out.frame);
    Release(out.frame);
  }
  CountDown(&w->filter->refcnt);
  return 0;
}

// `rounds` shuffles of every output frame, one after the other, from a
// seeded generator; the number of requests.
int Shuffled(int* order, int outputs, int rounds, uint32_t seed) {
  for (int round = 0; round < rounds; ++round) {
    int* pass = order + round * outputs;
    for (int n = 0; n < outputs; ++n) pass[n] = n;
    for (int i = outputs - 1; i > 0; --i) {
      seed = seed * 1664525u + 1013904223u;
      const int j = int((seed >> 8) % uint32_t(i + 1));
      const int t = pass[i];
      pass[i] = pass[j];
      pass[j] = t;
    }
  }
  return rounds * outputs;
}

void ShuffledRequests(Worker* w, int outputs, uint32_t seed) { w->requests = Shuffled(w->order, outputs, kRounds, seed); }

// kThreads threads at once on one cache, with a filter object each or one
// filter object for all; then every count back where it started.
void ShareAcrossThreads(Module& m, Function function, int field_order, Size size, int cpu_flags, bool one_filter) {
  m.env.cpu_flags = cpu_flags;
  const uint32_t seed = uint32_t(size.width * 131 + size.height * 7 + function * 3 + field_order) ^
                        (one_filter ? 0x5eed0000u : 0x5eedu);
  const char* mode = one_filter ? "one filter for all threads" : "a filter per thread";
  // Static and therefore reused by every call. MakeCache resets it, so the previous call must have
  // emptied it, which each path below does.
  static CachingClip cache;
  MakeCache(&cache, size, kCachedFrames, seed);
  // The baseline for the later check, so that only the references of this run count.
  const int live_before = LiveFrames();

  Clip* filters[kThreads] = {};
  const int filter_count = one_filter ? 1 : kThreads;
  for (int i = 0; i < filter_count; ++i) {
    const char* message = nullptr;
    filters[i] = Construct(m, function, cache.source, field_order, true, &message);
    // Construct has already reported the reason. The filters made so far and the cache are given
    // back, so the next run starts clean.
    if (!filters[i]) {
      for (int j = 0; j < i; ++j) Drop(filters[j]);
      EmptyCache(&cache);
      FreeFrames();
      return;
    }
  }
  const int outputs = kCachedFrames * (function == kReduceBy2At60 ? 2 : 1);

  // The workers wait at one event, so that their requests overlap.
  void* start = CreateEventW(nullptr, 1, 0, nullptr);
  static Worker workers[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    Worker& w = workers[t];
    w.start = start;
    // With one filter t % 1 is 0 for every thread; with four, each thread gets its own.
    w.filter = filters[t % filter_count];
    w.cache = &cache;
    w.function = function;
    w.field_order = field_order;
    w.cpu_flags = cpu_flags;
    w.size = size;
    // Each thread has another seed, hence another order of requests, while a repeated run uses the
    // same orders.
    ShuffledRequests(&w, outputs, seed + uint32_t(t) * 0x9E3779B9u);
    w.thread = CreateThread(nullptr, 0, RunWorker, &w, 0, nullptr);
    // Ends the process instead of returning, because workers already started are waiting on the
    // event and use these static structures.
    if (!start || !w.thread) {
      Fail("CreateThread failed (error %lu)", GetLastError());
      ExitProcess(2);
    }
  }
  SetEvent(start);
  // All threads have to end before the counts below are read or a filter is destroyed.
  for (Worker& w : workers) {
    WaitForSingleObject(w.thread, kInfinite);
    CloseHandle(w.thread);
  }
  CloseHandle(start);

  for (int i = 0; i < filter_count; ++i) {
    // The workers have given back their handles, so only the reference from Construct may be left;
    // otherwise Drop would not reach the destructor.
    if (CountOf(&filters[i]->refcnt) != 1)
      Fail("%s(%d), %s: after the threads the filter holds %ld references", kNames[function], field_order, mode,
           CountOf(&filters[i]->refcnt));
    Drop(filters[i]);
  }
  if (CountOf(&cache.source.base.refcnt) != 1)
    Fail("%s(%d), %s: after the destructors the child holds %ld references, not 1", kNames[function], field_order, mode,
         CountOf(&cache.source.base.refcnt));
  int cached = 0;
  for (int n = 0; n < kCachedFrames; ++n) {
    const Frame* f = cache.source.frames[n];
    if (!f) {
      Fail("%s(%d), %s: source frame %d was never asked for", kNames[function], field_order, mode, n);
      continue;
    }
    ++cached;
    // One on the frame and one on its buffer are the cache's. A higher count is a handle kept too
    // long; a lower one is a release too many.
    if (CountOf(&f->refcount) != 1 || CountOf(&f->vfb->refcount) != 1)
      Fail("%s(%d) %dx%d, %s: source frame %d is held (%ld, %ld), not by the cache alone", kNames[function],
           field_order, size.width, size.height, mode, n, CountOf(&f->refcount), CountOf(&f->vfb->refcount));
  }
  // Every output frame has been released by its worker, so only the cached source frames may still
  // be in use.
  if (LiveFrames() != live_before + cached)
    Fail("%s(%d), %s: %d frames are held, not the cache's %d", kNames[function], field_order, mode,
         LiveFrames() - live_before, cached);
  EmptyCache(&cache);
  for (int i = 0; i < frame_count; ++i)
    if (frames[i]->refcount != 0 || frames[i]->vfb->refcount != 0)
      Fail("%s(%d), %s: a frame is still held after the cache is emptied (%ld, %ld)", kNames[function], field_order,
           mode, frames[i]->refcount, frames[i]->vfb->refcount);
  FreeFrames();
}

// ---------------------------------------------------------------------------
// A frame registry as a real host keeps one: a frame or buffer whose count
// is back to 0 is taken back at once and handed out for the next request,
// from any thread: the frame first, laid out anew over whichever buffer is
// free next, that buffer overwritten with poison. The child's frames are
// shared between threads only while someone holds one, so the module's own
// release is often the last; a frame the module touches after its release
// then holds another request's bytes, and a count it gets wrong is left so.

constexpr int kRegistrySlots = 128;

struct Registry {
  CriticalSection lock;
  Frame frames[kRegistrySlots];
  unsigned issue[kRegistrySlots];  // the handing out each frame is in
  int frame_count;
  FrameBuffer buffers[kRegistrySlots];
  int buffer_count, next_buffer;
  int capacity;  // bytes of every buffer: any frame of the case fits
  unsigned issued;
  bool below_none_reported;
};
Registry the_registry;

int Align16(int n) { return (n + 15) / 16 * 16; }

// Whether a count is back to none; one below none is the module's fault,
// reported the first time only.
bool Free(const long* count, const char* what, int index) {
  const long seen = CountOf(count);
  if (seen < 0 && !the_registry.below_none_reported) {
    the_registry.below_none_reported = true;
    Fail("the registry's %s %d is at count %ld", what, index, seen);
  }
  return seen == 0;
}

// Each handing out puts the planes at another offset and pitch, so that a
// frame's members read after its release describe someone else's planes.
Frame* RegistryFrameLocked(int width, int height) {
  Registry& r = the_registry;
  int f = 0;
  while (f < r.frame_count && !Free(&r.frames[f].refcount, "frame", f)) ++f;
  // Buffers are looked at from the one after the last handed out.
  int b = r.buffer_count;
  for (int i = 0; i < r.buffer_count && b == r.buffer_count; ++i) {
    const int at = (r.next_buffer + i) % r.buffer_count;
    if (Free(&r.buffers[at].refcount, "buffer", at)) b = at;
  }
  if (f == kRegistrySlots || b == kRegistrySlots) {
    Fail("the registry ran out of slots");
    ExitProcess(2);
  }
  if (f == r.frame_count) ++r.frame_count;
  FrameBuffer& vfb = r.buffers[b];
  if (b == r.buffer_count) {
    ++r.buffer_count;
    auto* block = static_cast<uint8_t*>(malloc(size_t(r.capacity) + 64));
    vfb.allocation = block;
    vfb.data = block + (64 - uintptr_t(block) % 64) % 64;
  }
  r.next_buffer = b + 1;

  const unsigned issue = ++r.issued;
  memset(vfb.data, 0x5a ^ int(issue * 37 % 256), size_t(r.capacity));
  vfb.data_size = r.capacity;
  vfb.sequence_number = 0;
  vfb.refcount = 1;  // the frame's hold
  const int wider = 16 * int(issue % 2), offset = 16 * int(1 + issue % 3);
  const int pitch = Align16(width) + 16 + wider, pitch_uv = Align16(width / 2) + 16 + wider;
  const int u = offset + pitch * height, v = u + pitch_uv * (height / 2);
  if (v + pitch_uv * (height / 2) > r.capacity) {
    Fail("a %dx%d frame does not fit the registry's buffers", width, height);
    ExitProcess(2);
  }
  r.frames[f] = {1, &vfb, offset, pitch, width, height, u, v, pitch_uv};  // the caller's reference
  r.issue[f] = issue;
  return &r.frames[f];
}

Frame* RegistryFrame(int width, int height) {
  Locked hold(&the_registry.lock);
  return RegistryFrameLocked(width, height);
}

// One more holder of a frame someone holds still; none once it is free.
bool Share(Frame* f) {
  long count = CountOf(&f->refcount);
  while (count > 0)
    if (__atomic_compare_exchange_n(&f->refcount, &count, count + 1, true, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
      return true;
  return false;
}

constexpr int kRegistrySourceFrames = 6;

// The child: each source frame from the registry, shared while held.
struct SharedChild {
  SourceClip source;
  Frame* held[kRegistrySourceFrames];  // the registry's lock guards them
  unsigned held_issue[kRegistrySourceFrames];
  uint32_t seed;
};

void PaintSource(Frame* f, const VideoInfo& vi, uint32_t seed, int n) {
  for (int plane : kPlanes) {
    const int w = plane == kPlanarY ? vi.width : vi.width / 2, h = plane == kPlanarY ? vi.height : vi.height / 2;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) Plane(f, plane)[y * Pitch(f, plane) + x] = CachedByte(seed, n, plane, x, y);
  }
}

FrameHandle* STDCALL SharedGetFrame(Clip* c, FrameHandle* result, int n, Env* env) {
  SharedChild* child = reinterpret_cast<SharedChild*>(c);
  CheckSelf(env, "the child's GetFrame");
  if (n < 0 || n >= kRegistrySourceFrames) {
    Fail("the child was asked for frame %d of %d", n, kRegistrySourceFrames);
    n = n < 0 ? 0 : kRegistrySourceFrames - 1;
  }
  Locked hold(&the_registry.lock);
  Frame* f = child->held[n];
  if (!f || the_registry.issue[f - the_registry.frames] != child->held_issue[n] || !Share(f)) {
    f = RegistryFrameLocked(child->source.vi.width, child->source.vi.height);
    PaintSource(f, child->source.vi, child->seed, n);
    child->held[n] = f;
    child->held_issue[n] = the_registry.issue[f - the_registry.frames];
  }
  result->frame = f;
  return result;
}

const ClipVtable kSharedVtable = {SourceGetVersion,    SharedGetFrame,     SourceGetParity, SourceGetAudio,
                                  SourceSetCacheHints, SourceGetVideoInfo, SourceDestroy};

// A factory call on a worker thread, unguarded: the guard serves the main
// thread only.
Clip* ConstructOnThread(Module& m, Function function, Clip* child, int extra) {
  Value elements[2] = {};
  elements[0].type = 'c';
  elements[0].clip = child;
  CountUp(&child->refcnt);  // the argument holds one reference
  elements[1].type = 'i';
  elements[1].integer = extra;
  Value args = {'a', short(function == kReduceBy2At60 ? 2 : 1), {}};
  args.array = elements;
  const Registered* r = nullptr;
  for (int i = 0; i < m.env.function_count; ++i)
    if (memcmp(m.env.functions[i].name, kNames[function], strlen(kNames[function]) + 1) == 0) r = &m.env.functions[i];
  Value result = {};
  try {
    if (r) r->apply(&result, args, r->user_data, &m.env);
  } catch (AvisynthError& e) {
    Fail("%s: %s failed on a worker thread: %s", m.label, kNames[function], e.msg);
  }
  CountDown(&child->refcnt);  // the argument array goes
  if (result.type != 'c' || !result.clip) {
    Fail("%s: %s made no clip on a worker thread", m.label, kNames[function]);
    return nullptr;
  }
  return result.clip;
}

// The last reference, on whichever thread lets it go last.
void DropOnThread(Clip* filter) {
  if (CountDown(&filter->refcnt) == 0) filter->vtable->Destroy(filter, 1);
}

constexpr int kRegistryRounds = 8, kRegistryChurn = 200;

struct RegistryWorker {
  void* start;
  Module* m;
  Clip* shared;  // null: the thread makes a filter of its own
  SharedChild* child;
  Function function;
  int field_order, cpu_flags;
  Size size;
  Frame* const* reference;  // the source frames as painted, outside the registry
  int order[kRegistryRounds * 2 * kRegistrySourceFrames];
  int requests;
  void* thread;
};

unsigned long STDCALL RunRegistryWorker(void* parameter) {
  RegistryWorker* w = static_cast<RegistryWorker*>(parameter);
  WaitForSingleObject(w->start, kInfinite);
  // Filters made and dropped on every thread at once: the child's count
  // changes from all of them together.
  for (int i = 0; i < kRegistryChurn; ++i)
    if (Clip* made = ConstructOnThread(*w->m, w->function, &w->child->source.base, w->field_order)) DropOnThread(made);
  Clip* filter = w->shared ? w->shared : ConstructOnThread(*w->m, w->function, &w->child->source.base, w->field_order);
  if (!filter) return 0;
  for (int i = 0; i < w->requests; ++i) {
    const int n = w->order[i];
    FrameHandle out = {nullptr};
    filter->vtable->GetFrame(filter, &out, n, the_env);
    if (!out.frame) {
      Fail("%s: GetFrame(%d) gave no frame from the registry", kNames[w->function], n);
      continue;
    }
    MatchesReference(w->function, w->field_order, w->size, w->cpu_flags, n,
                     w->reference[SourceFrameOf(w->function, n, kRegistrySourceFrames)], out.frame);
    Release(out.frame);
  }
  DropOnThread(filter);
  return 0;
}

// kThreads threads with a filter object each, made on the threads at once,
// or one filter object for all, over a registry that takes back and hands
// out again whatever is released; then every count where it belongs.
void ShareThroughRegistry(Module& m, Function function, int field_order, Size size, int cpu_flags, bool one_filter) {
  m.env.cpu_flags = cpu_flags;
  const uint32_t seed = uint32_t(size.width * 977 + size.height * 13 + function * 5 + field_order) ^
                        (one_filter ? 0x7e910000u : 0x7e91u);
  const char* mode = one_filter ? "one filter for all threads" : "a filter per thread";
  Registry& r = the_registry;
  memset(&r, 0, sizeof r);
  InitializeCriticalSection(&r.lock);
  r.capacity = 48 + (Align16(size.width) + 32) * size.height + 2 * (Align16(size.width / 2) + 32) * (size.height / 2) + 16;
  static SharedChild child;
  memset(&child, 0, sizeof child);
  MakeSource(&child.source, size.width, size.height, kYV12, 0, seed);
  child.source.base.vtable = &kSharedVtable;
  child.source.vi.num_frames = kRegistrySourceFrames;
  child.seed = seed;
  Frame* reference[kRegistrySourceFrames];
  for (int n = 0; n < kRegistrySourceFrames; ++n) {
    reference[n] = MakeFrame(size.width, size.height, 16, 0);
    PaintSource(reference[n], child.source.vi, seed, n);
  }
  registry_serves = true;

  Clip* shared = one_filter ? ConstructOnThread(m, function, &child.source.base, field_order) : nullptr;
  const int outputs = kRegistrySourceFrames * (function == kReduceBy2At60 ? 2 : 1);
  void* start = CreateEventW(nullptr, 1, 0, nullptr);
  static RegistryWorker workers[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    RegistryWorker& w = workers[t];
    w.start = start;
    w.m = &m;
    w.shared = shared;
    if (shared) CountUp(&shared->refcnt);  // the thread's own handle
    w.child = &child;
    w.function = function;
    w.field_order = field_order;
    w.cpu_flags = cpu_flags;
    w.size = size;
    w.reference = reference;
    // Threads two by two ask in the same order, so that they meet on the
    // same frames.
    w.requests = Shuffled(w.order, outputs, kRegistryRounds, seed + uint32_t(t / 2) * 0x9E3779B9u);
    w.thread = CreateThread(nullptr, 0, RunRegistryWorker, &w, 0, nullptr);
    if (!start || !w.thread) {
      Fail("CreateThread failed (error %lu)", GetLastError());
      ExitProcess(2);
    }
  }
  if (shared) DropOnThread(shared);  // the threads' handles keep it
  SetEvent(start);
  for (RegistryWorker& w : workers) {
    WaitForSingleObject(w.thread, kInfinite);
    CloseHandle(w.thread);
  }
  CloseHandle(start);
  registry_serves = false;

  if (CountOf(&child.source.base.refcnt) != 1)
    Fail("%s(%d), %s: after the threads the child holds %ld references, not 1", kNames[function], field_order, mode,
         CountOf(&child.source.base.refcnt));
  for (int i = 0; i < r.frame_count; ++i)
    if (CountOf(&r.frames[i].refcount) != 0)
      Fail("%s(%d), %s: the registry's frame %d is left at count %ld", kNames[function], field_order, mode, i,
           CountOf(&r.frames[i].refcount));
  for (int i = 0; i < r.buffer_count; ++i) {
    if (CountOf(&r.buffers[i].refcount) != 0)
      Fail("%s(%d), %s: the registry's buffer %d is left at count %ld", kNames[function], field_order, mode, i,
           CountOf(&r.buffers[i].refcount));
    free(r.buffers[i].allocation);
  }
  DeleteCriticalSection(&r.lock);
  FreeFrames();
}

struct Refusal {
  Function function;
  int width, height, pixel_type, num_frames, cpu_flags;
  const char* message;
};
// Each row expects one exact message, which shows which check refused the clip. The kI420 row
// expects the processor message, so that pixel type has to get past the format check, and the
// kSse2 row shows that SSE2 without integer SSE is not enough. Doubling 1073741824 gives
// 2147483648, one more than an int can hold.
constexpr Refusal kRefusals[] = {
    {kReduceBy2, 722, 480, kYV12, 10, kIntegerSse, "Sorry, VarkelReduceBy2 needs size multiples of 4x4"},
    {kReduceBy2, 720, 482, kYV12, 10, kIntegerSse, "Sorry, VarkelReduceBy2 needs size multiples of 4x4"},
    {kReduceBy2, 720, 480, kYUY2, 10, kIntegerSse, "VarkelReduceBy2: Supports YV12 color format only"},
    {kReduceBy2, 720, 480, kSuccessor422, 10, kIntegerSse, "VarkelReduceBy2: Supports YV12 color format only"},
    {kReduceBy2, 720, 480, kI420, 10, 0, "VarkelReduceBy2 requires SSEMMX support"},
    {kReduceBy2, 720, 480, kYV12, 10, kSse2, "VarkelReduceBy2 requires SSEMMX support"},
    {kSelectTopFields, 718, 480, kYV12, 10, kIntegerSse, "Sorry, VarkelSelectTopFields needs size multiples of 4x4"},
    {kSelectTopFields, 720, 480, kRGB32, 10, kIntegerSse, "VarkelSelectTopFields: Supports YV12 color format only"},
    {kSelectTopFields, 720, 480, kYV12, 10, 0, "VarkelSelectTopFields requires SSEMMX support"},
    {kReduceBy2At60, 720, 480, kYUY2, 10, kIntegerSse, "VarkelReduceBy2At60: Supports YV12 color formats only"},
    {kReduceBy2At60, 720, 480, kYV12, 10, 0, "VarkelReduceBy2At60: Only SSEMMX CPU's currently supported"},
    {kReduceBy2At60, 720, 480, kYV12, 1073741824, kIntegerSse,
     "VarkelReduceBy2At60: a clip of 1073741824 frames is too long to double"},
};

void RefuseEach(Module& m) {
  for (const Refusal& r : kRefusals) {
    m.env.cpu_flags = r.cpu_flags;
    SourceClip source;
    MakeSource(&source, r.width, r.height, r.pixel_type, r.num_frames, 1);
    const char* message = nullptr;
    Clip* filter = Construct(m, r.function, source, 1, false, &message);
    // A filter here means that the refusal did not happen. Construct has reported that already, so
    // this only cleans up.
    if (filter) Drop(filter);
    // Compares the terminating zero as well, so a message that merely begins like the expected one
    // fails.
    if (message && memcmp(message, r.message, strlen(r.message) + 1) != 0)
      Fail("%s: %s refused %dx%d %#x with \"%s\", not \"%s\"", m.label, kNames[r.function], r.width, r.height,
           r.pixel_type, message, r.message);
    FreeFrames();
  }
}

// ---------------------------------------------------------------------------

void Append(wchar_t* to, const wchar_t* s) {
  while (*to) ++to;
  // Copies the terminating zero too, as the test comes after the assignment. The caller has to
  // provide the room.
  while ((*to++ = *s++)) {
  }
}

void AppendNumber(wchar_t* to, unsigned long n) {
  wchar_t digits[16];
  int count = 0;
  // Digits come out lowest first and are written back in reverse. The do loop runs at least once,
  // so 0 gives "0".
  do digits[count++] = wchar_t(L'0' + n % 10); while ((n /= 10) != 0);
  while (*to) ++to;
  while (count) *to++ = digits[--count];
  *to = 0;
}

// A fault on any thread ends the run as a failure: left to wine's
// debugger, a 32-bit process that faulted can still exit with status 0.
long STDCALL ReportFault(ExceptionPointers* exception) {
  printf("msabi: FAILED: exception %#lx, the run ends here\n", exception->record->code);
  // Ending the process here also covers a fault on a worker, for which the main thread would
  // otherwise keep waiting.
  ExitProcess(3);
}

int Run() {
  SetUnhandledExceptionFilter(ReportFault);
  InitializeCriticalSection(&frames_lock);
  // The module beside this program, copied alone into an empty folder, as a
  // user drops it into a host's plugin folder.
  wchar_t source[1024] = {}, folder[1024] = {}, copy[1024] = {};
  const unsigned long length = GetModuleFileNameW(nullptr, source, 1000);
  unsigned long slash = length;
  while (slash > 0 && source[slash - 1] != L'\\' && source[slash - 1] != L'/') --slash;
  source[slash] = 0;
  Append(source, L"VarkelReduceBy2.dll");
  GetTempPathW(900, folder);
  Append(folder, L"varkel-msabi-");
  AppendNumber(folder, GetCurrentProcessId());
  CreateDirectoryW(folder, nullptr);
  Append(copy, folder);
  Append(copy, L"\\VarkelReduceBy2.dll");
  if (!CopyFileW(source, copy, 0)) {
    Fail("cannot copy the module (error %lu)", GetLastError());
    return 1;
  }

  void* library = LoadLibraryW(copy);
  if (!library) {
    Fail("the module alone in its folder does not load (error %lu)", GetLastError());
  } else {
#if defined(_M_IX86)
    const char* entry_name = "_AvisynthPluginInit2@4";
    const char* label = "32-bit";
#else
    const char* entry_name = "AvisynthPluginInit2";
    const char* label = "64-bit";
#endif
    void* entry = GetProcAddress(library, entry_name);
    static Module m;
    m.label = label;
    m.env.vtable = kEnvVtable;
    the_env = &m.env;
    if (!entry) {
      Fail("no %s export", entry_name);
    } else {
      const char* description = reinterpret_cast<const char*>(
          Guarded("AvisynthPluginInit2", entry, Convention::kStdcall, nullptr, &m.env));
      const char* kDescription = "`VarkelReduceBy2' Fast Interlaced reduce by 2";
      if (!description || memcmp(description, kDescription, strlen(kDescription) + 1) != 0)
        Fail("the entry point returned another description");
      if (m.env.function_count != 3) Fail("the module registered %d functions", m.env.function_count);
      for (int i = 0; i < 3 && i < m.env.function_count; ++i) {
        const Registered& r = m.env.functions[i];
        if (memcmp(r.name, kNames[i], strlen(kNames[i]) + 1) != 0 || memcmp(r.params, kParams[i], strlen(kParams[i]) + 1) != 0)
          Fail("registration %d is %s(%s)", i, r.name, r.params);
      }
      if (m.env.function_count == 3) {
        // Integer SSE alone, and with SSE2.
        constexpr int kFlags[] = {kIntegerSse, kIntegerSse | kSse2};
        for (int flags : kFlags)
          for (const Size& size : kSizes) {
            DriveFunction(m, kReduceBy2, 0, size, flags);
            DriveFunction(m, kSelectTopFields, 0, size, flags);
            DriveFunction(m, kReduceBy2At60, 0, size, flags);
            DriveFunction(m, kReduceBy2At60, 1, size, flags);
          }
        // Rows of whole blocks and rows with tail blocks.
        constexpr Size kThreadedSizes[] = {{64, 16}, {100, 12}};
        constexpr bool kOneFilter[] = {false, true};
        for (int flags : kFlags)
          for (const Size& size : kThreadedSizes)
            for (bool one_filter : kOneFilter) {
              ShareAcrossThreads(m, kReduceBy2, 0, size, flags, one_filter);
              ShareAcrossThreads(m, kSelectTopFields, 0, size, flags, one_filter);
              ShareAcrossThreads(m, kReduceBy2At60, 0, size, flags, one_filter);
              ShareAcrossThreads(m, kReduceBy2At60, 1, size, flags, one_filter);
              ShareThroughRegistry(m, kReduceBy2, 0, size, flags, one_filter);
              ShareThroughRegistry(m, kSelectTopFields, 0, size, flags, one_filter);
              ShareThroughRegistry(m, kReduceBy2At60, 0, size, flags, one_filter);
              ShareThroughRegistry(m, kReduceBy2At60, 1, size, flags, one_filter);
            }
        RefuseEach(m);
      }
      for (int i = 0; i < m.env.string_count; ++i) free(m.env.strings[i]);
    }
    FreeLibrary(library);
  }
  DeleteFileW(copy);
  RemoveDirectoryW(folder);
  if (failures == 0) printf("msabi: the module drives as a Microsoft-ABI host expects\n");
  return failures == 0 ? 0 : 1;
}

}  // namespace

// The linker's default entry for console programs. It replaces the C runtime's startup, which
// would run the constructors of global objects, so globals in this program must not depend on any.
// Returning is not an option either, and ExitProcess carries the result out.
extern "C" int mainCRTStartup() { ExitProcess(unsigned(Run())); }
