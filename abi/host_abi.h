// Our host's side of the plugin interface, behind a plain C face.
//
// Everything that must speak the module's C++ ABI (the environment a module
// is given, the frames it receives, the clips it is handed and returns)
// lives behind these functions and is built by the module's compiler: on
// Linux linked into the runtime, on Windows a DLL of its own beside
// varkel.exe. The runtime, whatever compiler builds it, calls only these.
// Frames and clip descriptions cross as the interface lays them out
// (VideoFrame, VideoInfo: plain members, no virtuals); clips cross as
// opaque handles; errors cross as a kind and message text, never as
// exceptions.
//
// A C header: the interface's classes are opaque here, and a C compiler
// takes it as well as any C++ one.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
class VideoFrame;
struct VideoInfo;
#else
typedef struct VideoFrame VideoFrame;
typedef struct VideoInfo VideoInfo;
#endif

#if defined(_WIN32) && defined(VARKEL_ABI_DLL)
#if defined(VARKEL_ABI_BUILDING)
#define VARKEL_ABI_API __declspec(dllexport)
#else
#define VARKEL_ABI_API __declspec(dllimport)
#endif
#else
#define VARKEL_ABI_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct varkel_host varkel_host;
typedef struct varkel_clip varkel_clip;

enum { VARKEL_ABI_MESSAGE_SIZE = 1024 };

// What kind of failure an error is. A clip of the runtime's names its own
// kind, which reaches the runtime again as it was given when the error
// passes through the module's frames unchanged; anything the module or the
// host side raises is a script error.
typedef enum varkel_error_kind {
  VARKEL_ERROR_SCRIPT = 0,
  VARKEL_ERROR_END_OF_STREAM = 1,  // a source of open-ended length has no such frame
  VARKEL_ERROR_DAMAGED_INPUT = 2,  // the input cannot give the frame
  VARKEL_ERROR_INTERRUPTED = 3,    // an interrupt arrived while the input was read
  VARKEL_ERROR_OUT_OF_MEMORY = 4,
} varkel_error_kind;

// Why a call failed, as the host would report it.
typedef struct varkel_error {
  int kind;  // a varkel_error_kind
  char message[VARKEL_ABI_MESSAGE_SIZE];
} varkel_error;

// How frame planes are laid out; tests widen pitches and surround every
// plane with guard bytes to catch kernels that stray outside a plane. One
// plain struct for both sides.
typedef struct varkel_frame_options {
  int min_alignment;  // at least this, whatever a caller asks for
  // Pitches and plane offsets are multiples of this (and of the caller's
  // alignment) rather than of the buffer's: a front end whose framework
  // packs rows tighter gets frames it can pass on as they are. 0: the
  // buffer's alignment.
  int row_alignment;
  int extra_pitch;  // bytes added to every pitch beyond the row
  int guard_bytes;  // before and after every plane
  unsigned char guard_value;
} varkel_frame_options;

// The runtime's layout: planes aligned to 64 bytes, no padding, no guards.
static inline varkel_frame_options varkel_frame_options_defaults(void) {
  varkel_frame_options options = {64, 0, 0, 0, 0xA5};
  return options;
}

// A module's entry point, AvisynthPluginInit2 in its own calling
// convention, as the runtime found it.
typedef void (*varkel_module_entry)(void);

typedef struct varkel_host_options {
  int cpu_flags;  // what GetCPUFlags reports
  varkel_frame_options frames;
  // For fault tests: the NewVideoFrame call (0-based) that fails as if out
  // of memory; -1 for none.
  int failing_frame_request;
} varkel_host_options;

typedef struct varkel_frame_stats {
  int live_frames;   // frames some handle still refers to
  int live_buffers;  // buffers some frame still refers to
  int buffers;       // buffers the host keeps, idle ones included
  int64_t bytes;     // their size in all
  int requests;      // NewVideoFrame calls so far, failed ones included
} varkel_frame_stats;

// A script value passed to a function.
typedef struct varkel_value {
  char type;  // 'c' 'i' 'f' 'b' 's' 'v'
  int integer;
  float floating;
  int boolean;
  const char* string;
  varkel_clip* clip;
} varkel_value;

// A clip of the runtime's own, seen by modules as an IClip. Each callback
// reports failure by returning null or a negative value with `error` (its
// kind and message) filled; a frame returned carries one reference for the
// caller.
typedef struct varkel_source {
  VideoFrame* (*get_frame)(void* user, int n, varkel_error* error);
  int (*get_parity)(void* user, int n);
  int (*get_audio)(void* user, void* buf, int64_t start, int64_t count, varkel_error* error);
  void (*release)(void* user);
} varkel_source;

VARKEL_ABI_API varkel_host* varkel_host_new(const varkel_host_options* options);
// Runs the functions modules registered with AtExit, then frees all. Clips
// made by modules must be released first.
VARKEL_ABI_API void varkel_host_delete(varkel_host* host);
VARKEL_ABI_API void varkel_host_set_cpu_flags(varkel_host* host, int flags);
VARKEL_ABI_API void varkel_host_set_failing_frame_request(varkel_host* host, int request);
VARKEL_ABI_API void varkel_host_frame_stats(varkel_host* host, varkel_frame_stats* stats);
// Whether every guard byte around every plane still holds its value; a scan
// of every buffer, so asked for on its own.
VARKEL_ABI_API int varkel_host_guards_intact(varkel_host* host);

// Calls a module's entry point with the host's environment; its description
// (saved by the host) or null with `error` filled.
VARKEL_ABI_API const char* varkel_host_initialize(varkel_host* host, varkel_module_entry entry,
                                                  varkel_error* error);
VARKEL_ABI_API int varkel_host_function_count(varkel_host* host);
VARKEL_ABI_API void varkel_host_function(varkel_host* host, int index, const char** name, const char** params);
// Calls registered function `index` with `count` arguments; its clip (one
// reference for the caller) or null with `error` filled.
VARKEL_ABI_API varkel_clip* varkel_host_invoke(varkel_host* host, int index, const varkel_value* args, int count,
                                               varkel_error* error);

// A new frame of vi's size with one reference for the caller, or null with
// `error` filled.
VARKEL_ABI_API VideoFrame* varkel_host_new_frame(varkel_host* host, const VideoInfo* vi, int align,
                                                 varkel_error* error);
// A frame over part of `source`'s buffer, one reference for the caller.
VARKEL_ABI_API VideoFrame* varkel_host_subframe(varkel_host* host, VideoFrame* source, int rel_offset, int new_pitch,
                                                int new_row_size, int new_height);
// The environment's MakeWritable and BitBlt for the runtime's
// own clips. make_writable replaces *frame (whose reference it takes over)
// by a writable frame with the same bytes and returns 1, or returns 0 when
// the frame was writable already; -1 with `error` filled when it failed,
// *frame then unchanged.
VARKEL_ABI_API int varkel_host_make_writable(varkel_host* host, VideoFrame** frame, varkel_error* error);
VARKEL_ABI_API void varkel_host_bit_blt(varkel_host* host, unsigned char* dstp, int dst_pitch, const unsigned char* srcp, int src_pitch,
                                        int row_size, int height);

VARKEL_ABI_API varkel_clip* varkel_clip_from_source(varkel_host* host, const VideoInfo* vi,
                                                    const varkel_source* source, void* user);
VARKEL_ABI_API void varkel_clip_add_ref(varkel_clip* clip);
VARKEL_ABI_API void varkel_clip_release(varkel_clip* clip);
VARKEL_ABI_API int varkel_clip_version(varkel_clip* clip);
VARKEL_ABI_API void varkel_clip_video_info(varkel_clip* clip, VideoInfo* vi);
VARKEL_ABI_API VideoFrame* varkel_clip_get_frame(varkel_clip* clip, int n, varkel_host* host, varkel_error* error);
VARKEL_ABI_API int varkel_clip_get_parity(varkel_clip* clip, int n, varkel_error* error);
VARKEL_ABI_API int varkel_clip_get_audio(varkel_clip* clip, void* buf, int64_t start, int64_t count,
                                         varkel_host* host, varkel_error* error);
VARKEL_ABI_API int varkel_clip_set_cache_hints(varkel_clip* clip, int hints, int frame_range);

#ifdef __cplusplus
}
#endif
