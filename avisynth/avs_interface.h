/* AviSynth+'s C plugin interface, as far as this face speaks it: the
 * structures, constants and exported functions a filter needs, declared
 * from the interface's published facts. The interface is C and fixes its
 * calling convention per target, so one build per platform serves every
 * host of that platform, whatever compiler built the host.
 *
 * Only functions the host exports are declared: the helpers the host's own
 * header has inline are written here where needed, under names of our own,
 * so that a plugin built from this header imports nothing an older host
 * lacks by accident. The interface level each function needs is noted
 * beside it. */
#ifndef VARKEL_AVISYNTH_AVS_INTERFACE_H
#define VARKEL_AVISYNTH_AVS_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

/* The convention of every exported function, every callback and the entry
 * points: stdcall on 32-bit Windows (the released hosts are built with
 * Microsoft's compiler), the platform's C convention everywhere else. */
#if defined(_WIN32) && !defined(_WIN64)
#define VARKEL_AVSC_CC __stdcall
#else
#define VARKEL_AVSC_CC
#endif

#if defined(_WIN32)
#define VARKEL_AVSC_IMPORT __declspec(dllimport)
#define VARKEL_AVSC_EXPORT __declspec(dllexport)
#else
#define VARKEL_AVSC_IMPORT
#define VARKEL_AVSC_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The interface levels this face names. */
enum {
  AVS_INTERFACE_PROPERTIES = 8, /* frame properties, avs_get_env_property */
  AVS_FRAME_ALIGN = 64
};

/* Opaque handles. */
typedef struct AVS_Clip AVS_Clip;
typedef struct AVS_ScriptEnvironment AVS_ScriptEnvironment;
typedef struct AVS_VideoFrame AVS_VideoFrame;
typedef struct AVS_Map AVS_Map;

typedef struct AVS_VideoInfo {
  int width; /* 0: no video */
  int height;
  unsigned fps_numerator;
  unsigned fps_denominator;
  int num_frames;
  int pixel_type;
  int audio_samples_per_second;
  int sample_type;
  int64_t num_audio_samples;
  int nchannels;
  int image_type;
} AVS_VideoInfo;

/* image_type bits; the bits above them carry the audio channel mask. */
enum {
  AVS_IT_BFF = 1 << 0,
  AVS_IT_TFF = 1 << 1,
  AVS_IT_FIELDBASED = 1 << 2
};

/* A value: a type tag and a union whose 64-bit members are inline where
 * pointers are 64 bits wide and boxes the host owns where they are not. */
typedef struct AVS_Value AVS_Value;
struct AVS_Value {
  short type;
  short array_size;
  union {
    void* clip;
    char boolean;
    int integer;
    float floating_pt;
    const char* string;
    const AVS_Value* array;
    void* function;
#if UINTPTR_MAX > 0xffffffffu
    int64_t longlong;
    double double_pt;
#else
    int64_t* longlong_ptr;
    double* double_pt_ptr;
#endif
  } d;
};

/* Value tags. */
enum {
  AVS_VALUE_VOID = 'v',
  AVS_VALUE_CLIP = 'c',
  AVS_VALUE_BOOL = 'b',
  AVS_VALUE_INT = 'i',
  AVS_VALUE_LONG = 'l',
  AVS_VALUE_FLOAT = 'f',
  AVS_VALUE_DOUBLE = 'd',
  AVS_VALUE_STRING = 's',
  AVS_VALUE_ARRAY = 'a',
  AVS_VALUE_ERROR = 'e'
};

typedef struct AVS_FilterInfo AVS_FilterInfo;
struct AVS_FilterInfo {
  AVS_Clip* child;
  AVS_VideoInfo vi;
  AVS_ScriptEnvironment* env; /* the filter's own, for its whole life */
  AVS_VideoFrame*(VARKEL_AVSC_CC* get_frame)(AVS_FilterInfo* fi, int n);
  int(VARKEL_AVSC_CC* get_parity)(AVS_FilterInfo* fi, int n);
  int(VARKEL_AVSC_CC* get_audio)(AVS_FilterInfo* fi, void* buf, int64_t start, int64_t count);
  int(VARKEL_AVSC_CC* set_cache_hints)(AVS_FilterInfo* fi, int cachehints, int frame_range);
  void(VARKEL_AVSC_CC* free_filter)(AVS_FilterInfo* fi);
  const char* error;
  void* user_data;
};

typedef AVS_Value(VARKEL_AVSC_CC* AVS_ApplyFunc)(AVS_ScriptEnvironment* env, AVS_Value args, void* user_data);

/* set_cache_hints requests and the MT modes a filter answers with. */
enum {
  AVS_CACHE_GET_MTMODE = 509,
  AVS_CACHE_INFORM_NUM_THREADS = 514
};
enum {
  AVS_MT_INVALID = 0,
  AVS_MT_NICE_FILTER = 1,
  AVS_MT_MULTI_INSTANCE = 2,
  AVS_MT_SERIALIZED = 3
};

/* avs_get_env_property queries. */
enum {
  AVS_AEP_INTERFACE_VERSION = 8,
  AVS_AEP_INTERFACE_BUGFIX = 9
};

/* CPU flags: x86 and AArch64 give the same bits different meanings. */
enum {
  AVS_CPU_INTEGER_SSE = 0x08,
  AVS_CPU_SSE2 = 0x20,
  AVS_CPUF_AVX2 = 0x2000,
  AVS_CPUF_ARM_NEON = 0x01
};

/* pixel_type: the bits and the formats this face names. */
enum {
  AVS_CS_YUVA = 1 << 27,
  AVS_CS_BGR = 1 << 28,
  AVS_CS_YUV = 1 << 29,
  AVS_CS_INTERLEAVED = 1 << 30,
  AVS_CS_SAMPLE_BITS_SHIFT = 16,
  AVS_CS_SAMPLE_BITS_MASK = 7 << 16,
  AVS_CS_SUB_HEIGHT_MASK = 7 << 8,
  AVS_CS_SUB_WIDTH_MASK = 7
};
#define AVS_CS_PLANAR ((int)0x80000000u)
#define AVS_CS_YV12 ((int)0xA0000008u)
#define AVS_CS_I420 ((int)0xA0000010u)

/* Plane selectors. */
enum {
  AVS_DEFAULT_PLANE = 0,
  AVS_PLANAR_Y = 1,
  AVS_PLANAR_U = 2,
  AVS_PLANAR_V = 4
};

/* Frame property modes and read errors. */
enum {
  AVS_PROPAPPENDMODE_REPLACE = 0,
  AVS_PROPAPPENDMODE_APPEND = 1,
  AVS_PROPAPPENDMODE_TOUCH = 2
};
enum {
  AVS_GETPROPERROR_SUCCESS = 0,
  AVS_GETPROPERROR_UNSET = 1,
  AVS_GETPROPERROR_TYPE = 2,
  AVS_GETPROPERROR_ERROR = 3,
  AVS_GETPROPERROR_INDEX = 4
};

/* Values of the reserved property _FieldBased. */
enum {
  AVS_FIELD_PROGRESSIVE = 0,
  AVS_FIELD_BOTTOM_FIRST = 1,
  AVS_FIELD_TOP_FIRST = 2
};

#define VARKEL_AVSC_API(result) VARKEL_AVSC_IMPORT result VARKEL_AVSC_CC

/* Registration, clips and values (every level). */
VARKEL_AVSC_API(int) avs_add_function(AVS_ScriptEnvironment* env, const char* name, const char* params,
                                      AVS_ApplyFunc apply, void* user_data);
VARKEL_AVSC_API(AVS_Clip*) avs_new_c_filter(AVS_ScriptEnvironment* env, AVS_FilterInfo** fi, AVS_Value child,
                                            int store_child);
VARKEL_AVSC_API(AVS_Clip*) avs_take_clip(AVS_Value v, AVS_ScriptEnvironment* env);
VARKEL_AVSC_API(void) avs_release_clip(AVS_Clip* clip);
VARKEL_AVSC_API(void) avs_set_to_clip(AVS_Value* v, AVS_Clip* clip);
VARKEL_AVSC_API(void) avs_release_value(AVS_Value v);
VARKEL_AVSC_API(const AVS_VideoInfo*) avs_get_video_info(AVS_Clip* clip);
VARKEL_AVSC_API(int) avs_get_parity(AVS_Clip* clip, int n);
VARKEL_AVSC_API(AVS_VideoFrame*) avs_get_frame(AVS_Clip* clip, int n);
VARKEL_AVSC_API(const char*) avs_clip_get_error(AVS_Clip* clip);

/* Frames (every level). */
VARKEL_AVSC_API(AVS_VideoFrame*) avs_new_video_frame_a(AVS_ScriptEnvironment* env, const AVS_VideoInfo* vi,
                                                       int align);
VARKEL_AVSC_API(void) avs_release_video_frame(AVS_VideoFrame* frame);
VARKEL_AVSC_API(int) avs_get_pitch_p(const AVS_VideoFrame* frame, int plane);
VARKEL_AVSC_API(int) avs_get_row_size_p(const AVS_VideoFrame* frame, int plane);
VARKEL_AVSC_API(int) avs_get_height_p(const AVS_VideoFrame* frame, int plane);
VARKEL_AVSC_API(const uint8_t*) avs_get_read_ptr_p(const AVS_VideoFrame* frame, int plane);
VARKEL_AVSC_API(uint8_t*) avs_get_write_ptr_p(const AVS_VideoFrame* frame, int plane);

/* The environment (every level, unless noted). */
VARKEL_AVSC_API(int) avs_get_cpu_flags(AVS_ScriptEnvironment* env);
VARKEL_AVSC_API(int) avs_check_version(AVS_ScriptEnvironment* env, int version);
VARKEL_AVSC_API(const char*) avs_get_error(AVS_ScriptEnvironment* env);
VARKEL_AVSC_API(char*) avs_save_string(AVS_ScriptEnvironment* env, const char* s, int length);
VARKEL_AVSC_API(size_t) avs_get_env_property(AVS_ScriptEnvironment* env, int which); /* 8 */

/* Frame properties (8). */
VARKEL_AVSC_API(void) avs_copy_frame_props(AVS_ScriptEnvironment* env, const AVS_VideoFrame* src,
                                           AVS_VideoFrame* dst);
VARKEL_AVSC_API(const AVS_Map*) avs_get_frame_props_ro(AVS_ScriptEnvironment* env, const AVS_VideoFrame* frame);
VARKEL_AVSC_API(AVS_Map*) avs_get_frame_props_rw(AVS_ScriptEnvironment* env, AVS_VideoFrame* frame);
VARKEL_AVSC_API(int64_t) avs_prop_get_int(AVS_ScriptEnvironment* env, const AVS_Map* map, const char* key,
                                          int index, int* error);
VARKEL_AVSC_API(int) avs_prop_set_int(AVS_ScriptEnvironment* env, AVS_Map* map, const char* key, int64_t value,
                                      int mode);
VARKEL_AVSC_API(int) avs_prop_delete_key(AVS_ScriptEnvironment* env, AVS_Map* map, const char* key);

#undef VARKEL_AVSC_API

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The layouts the host relies on. */
#ifdef __cplusplus
#define VARKEL_AVSC_STATIC_ASSERT static_assert
#else
#define VARKEL_AVSC_STATIC_ASSERT _Static_assert
#endif
VARKEL_AVSC_STATIC_ASSERT(sizeof(AVS_VideoInfo) == 48, "AVS_VideoInfo is 48 bytes");
VARKEL_AVSC_STATIC_ASSERT(offsetof(AVS_VideoInfo, num_audio_samples) == 32, "num_audio_samples at 32");
VARKEL_AVSC_STATIC_ASSERT(offsetof(AVS_VideoInfo, image_type) == 44, "image_type at 44");
VARKEL_AVSC_STATIC_ASSERT(sizeof(AVS_Value) == 2 * sizeof(void*), "AVS_Value is two pointers wide");
VARKEL_AVSC_STATIC_ASSERT(offsetof(AVS_Value, d) == sizeof(void*), "the union follows the tags at a pointer");
VARKEL_AVSC_STATIC_ASSERT(offsetof(AVS_FilterInfo, vi) == 8, "vi at 8");
VARKEL_AVSC_STATIC_ASSERT(offsetof(AVS_FilterInfo, env) == 56, "env at 56");
VARKEL_AVSC_STATIC_ASSERT(offsetof(AVS_FilterInfo, user_data) == 56 + 7 * sizeof(void*), "user_data last");
VARKEL_AVSC_STATIC_ASSERT(sizeof(AVS_FilterInfo) == 56 + 8 * sizeof(void*), "AVS_FilterInfo's size");
#undef VARKEL_AVSC_STATIC_ASSERT

#endif /* VARKEL_AVISYNTH_AVS_INTERFACE_H */
