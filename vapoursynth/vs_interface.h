// VapourSynth's native plugin interface, API 4.0, as far as this plugin
// speaks it: the handles, the callback types, the two function tables in
// slot order and the structures and constants they use. The interface is
// C; one build per platform serves every core of that API.
//
// Only slots 0-105 are declared: they are what a plugin asking for 4.0 may
// call, and the core's table is at least that long.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
// Under __stdcall the called function pops its own arguments, so on 32-bit Windows both sides must
// agree or the stack pointer is wrong after a call. _WIN32 is defined on 64-bit Windows as well,
// hence the second test.
#define VARKEL_VS_CC __stdcall
#else
#define VARKEL_VS_CC
#endif

#if defined(_WIN32)
// The core finds the entry point by name, so extern "C" keeps C++ mangling off the symbol and
// dllexport lists it in the DLL's export table.
#define VARKEL_VS_EXPORT extern "C" __declspec(dllexport)
#else
// Default visibility keeps the symbol exported even in a build that uses -fvisibility=hidden.
#define VARKEL_VS_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace varkel::vs {

// The major number takes the high 16 bits, so comparing packed values as integers orders them by
// major first: 4.1 is 0x40001, above 4.0 and below 5.0 at 0x50000. A minor outside 0 to 65535
// would spill into the major.
constexpr int MakeVersion(int major, int minor) { return (major << 16) | minor; }
// Packs to 0x40000. Api ends at slot 105, so asking for a higher minor gives nothing more to call
// until the table grows too.
constexpr int kApi40 = MakeVersion(4, 0);

// Opaque handles, never dereferenced.
struct Frame;
// Counted by reference. addNodeRef and mapGetNode give the caller a reference, to be returned with
// freeNode or given away with mapConsumeNode.
struct Node;
// Callbacks receive the core they run for. One process may hold several, so a core kept in a
// global could be the wrong one.
struct Core;
struct Plugin;
// getNextPluginFunction walks these: pass null to start, and null comes back at the end.
struct PluginFunction;
// A callable value that can travel in a map, unlike PluginFunction, which is an entry in a
// plugin's list. Counted through addFunctionRef and freeFunction.
struct Function;
// Arguments, results and frame properties all travel in maps. One made by createMap must go back
// through freeMap; the in and out maps of a PublicFunction stay the core's.
struct Map;
// Keep what addLogHandler returns: removeLogHandler needs it to find the registration.
struct LogHandle;
// Ties upstream requests to the output frame being made, so use it only within the FilterGetFrame
// call that received it.
struct FrameContext;

// Also the top hex digit of a format id: the leading 3 of kYuv420P8 is cfYUV.
enum ColorFamily { cfUndefined = 0, cfGray = 1, cfRGB = 2, cfYUV = 3 };
// The second hex digit of a format id. Float 4:4:4 YUV of 32 bits, for example, gives 0x31200000.
enum SampleType { stInteger = 0, stFloat = 1 };
// Sets how far the core may overlap calls to a filter's getFrame. With fmParallel several threads
// may be inside at once, so instance data must be read-only or locked. fmParallelRequests runs the
// arAllFramesReady calls one at a time, fmUnordered admits one thread at a time, and fmFrameState
// also completes one frame before the next.
enum FilterMode { fmParallel = 0, fmParallelRequests = 1, fmUnordered = 2, fmFrameState = 3 };
enum MediaType { mtVideo = 1, mtAudio = 2 };
// The values under one key share one type, so appending a value of another type fails.
enum PropertyType {
  ptUnset = 0, ptInt = 1, ptFloat = 2, ptData = 3, ptFunction = 4,
  ptVideoNode = 5, ptAudioNode = 6, ptVideoFrame = 7, ptAudioFrame = 8
};
// Reported through the error pointer of the mapGet calls. Read it before the value: a failed
// mapGetInt returns 0, which is a valid number too, and peUnset is what marks an omitted optional
// argument. Passing null for the pointer makes a failure fatal.
enum MapPropertyError { peSuccess = 0, peUnset = 1, peType = 2, peError = 3, peIndex = 4 };
// maReplace drops what the key held, while maAppend adds at the end: three ints appended to a new
// key are read back at indices 0, 1 and 2.
enum MapAppendMode { maReplace = 0, maAppend = 1 };
// A request usually takes two calls. On arInitial the filter asks for source frames with
// requestFrameFilter and returns null; on arAllFramesReady it fetches them with getFrameFilter and
// returns its result. arError means a requested frame failed, which leaves only per-frame data to
// release.
enum ActivationReason { arInitial = 0, arAllFramesReady = 1, arError = -1 };
// Logging at mtFatal ends the process. A frame that merely fails is reported with setFilterError.
enum MessageType { mtDebug = 0, mtInformation = 1, mtWarning = 2, mtCritical = 3, mtFatal = 4 };
enum DataTypeHint { dtUnknown = -1, dtBinary = 0, dtUtf8 = 1 };
// A promise about one source, used to plan caching. rpStrictSpatial says output n asks only for
// source n, and rpNoFrameReuse that no source frame is asked for twice; a false promise can make
// upstream frames be computed again.
enum RequestPattern { rpGeneral = 0, rpNoFrameReuse = 1, rpStrictSpatial = 2 };

// Values of the reserved frame property _FieldBased.
enum FieldBased { kProgressive = 0, kBottomFieldFirst = 1, kTopFieldFirst = 2 };

// Format ids: (family << 28) | (sample type << 24) | (bits << 16) | (ssw << 8) | ssh.
constexpr uint32_t kYuv420P8 = 0x30080101;

// The core reads and writes this memory directly, so the seven ints cannot be reordered, widened
// or extended.
struct VideoFormat {
  int colorFamily;
  int sampleType;
  int bitsPerSample;
  // Storage size rather than bits divided by 8: a 10-bit sample takes 2 bytes.
  int bytesPerSample;
  // A shift, not a divisor: with 1, a luma width of 1920 gives chroma 1920 >> 1 = 960, and 0 keeps
  // full width.
  int subSamplingW;
  int subSamplingH;
  // Plane arguments run from 0 to numPlanes - 1: one plane for grey, three for RGB and YUV.
  int numPlanes;
};

// getVideoInfo points at the node's own copy, valid only while the node is held. Copy the
// structure before changing a field for an output clip.
struct VideoInfo {
  VideoFormat format;
  // A fraction in lowest terms, such as 24000/1001. Both terms are 0 for a variable rate, which
  // ScaleRational passes through by its test for a zero denominator.
  int64_t fpsNum;
  int64_t fpsDen;
  // Width and height are 0 when the frame size varies; SourceFormatOf then reports 1 by 1.
  int width;
  int height;
  int numFrames;
};

// Four ints fill 16 bytes, so the 64-bit mask follows without padding.
struct AudioFormat {
  int sampleType;
  int bitsPerSample;
  // 24-bit audio is stored in 4 bytes a sample.
  int bytesPerSample;
  int numChannels;
  // One bit for each channel position, so the set bits add up to numChannels: front left and right
  // make 0x3.
  uint64_t channelLayout;
};

struct AudioInfo {
  AudioFormat format;
  int sampleRate;
  // Counted per channel. An int would run out after about 12.4 hours at 48000 samples a second.
  int64_t numSamples;
  // Audio is cut into frames of 3072 samples with a shorter last one, so 48000 samples make 16
  // frames.
  int numFrames;
};

struct FilterDependency {
  Node* source;
  int requestPattern;
};

struct CoreInfo {
  const char* versionString;
  int core;
  // Packed as MakeVersion does it, so compare it with kApi40 and not with a bare 4.
  int api;
  int numThreads;
  int64_t maxFramebufferSize;
  int64_t usedFramebufferSize;
};

// Declared early because the callback types take a pointer to the table and the table's slots take
// those callbacks.
struct Api;

using PublicFunction = void(VARKEL_VS_CC*)(const Map* in, Map* out, void* userData, Core* core, const Api* vsapi);
using FreeFunctionData = void(VARKEL_VS_CC*)(void* userData);
using FilterGetFrame = const Frame*(VARKEL_VS_CC*)(int n, int activationReason, void* instanceData, void** frameData,
                                                    FrameContext* frameCtx, Core* core, const Api* vsapi);
using FilterFree = void(VARKEL_VS_CC*)(void* instanceData, Core* core, const Api* vsapi);
using FrameDoneCallback = void(VARKEL_VS_CC*)(void* userData, const Frame* f, int n, Node* node, const char* errorMsg);
using LogHandler = void(VARKEL_VS_CC*)(int msgType, const char* msg, void* userData);
using LogHandlerFree = void(VARKEL_VS_CC*)(void* userData);

// The table handed to the entry point.
struct PluginApi {
  int(VARKEL_VS_CC* getAPIVersion)();
  // Call this before registering functions. The version arguments are packed, major in the high 16
  // bits.
  int(VARKEL_VS_CC* configPlugin)(const char* identifier, const char* pluginNamespace, const char* name,
                                  int pluginVersion, int apiVersion, int flags, Plugin* plugin);
  // args is a list such as "clip:vnode;strength:int:opt;", and functionData comes back to argsFunc
  // as userData.
  int(VARKEL_VS_CC* registerFunction)(const char* name, const char* args, const char* returnType,
                                      PublicFunction argsFunc, void* functionData, Plugin* plugin);
};

// The core's table, slots 0-105 in order.
struct Api {
  /*   0 */ void(VARKEL_VS_CC* createVideoFilter)(Map* out, const char* name, const VideoInfo* vi, FilterGetFrame getFrame,
                                                  FilterFree free, int filterMode,
                                                  const FilterDependency* dependencies, int numDeps,
                                                  void* instanceData, Core* core);
  /*   1 */ Node*(VARKEL_VS_CC* createVideoFilter2)(const char* name, const VideoInfo* vi, FilterGetFrame getFrame,
                                                    FilterFree free, int filterMode,
                                                    const FilterDependency* dependencies, int numDeps,
                                                    void* instanceData, Core* core);
  /*   2 */ void(VARKEL_VS_CC* createAudioFilter)(Map* out, const char* name, const AudioInfo* ai,
                                                  FilterGetFrame getFrame, FilterFree free, int filterMode,
                                                  const FilterDependency* dependencies, int numDeps,
                                                  void* instanceData, Core* core);
  /*   3 */ Node*(VARKEL_VS_CC* createAudioFilter2)(const char* name, const AudioInfo* ai, FilterGetFrame getFrame,
                                                    FilterFree free, int filterMode,
                                                    const FilterDependency* dependencies, int numDeps,
                                                    void* instanceData, Core* core);
  /*   4 */ int(VARKEL_VS_CC* setLinearFilter)(Node* node);
  /*   5 */ void(VARKEL_VS_CC* setCacheMode)(Node* node, int mode);
  /*   6 */ void(VARKEL_VS_CC* setCacheOptions)(Node* node, int fixedSize, int maxSize, int maxHistorySize);
  /*   7 */ void(VARKEL_VS_CC* freeNode)(Node* node);
  /*   8 */ Node*(VARKEL_VS_CC* addNodeRef)(Node* node);
  /*   9 */ int(VARKEL_VS_CC* getNodeType)(Node* node);
  /*  10 */ const VideoInfo*(VARKEL_VS_CC* getVideoInfo)(Node* node);
  /*  11 */ const AudioInfo*(VARKEL_VS_CC* getAudioInfo)(Node* node);
  /*  12 */ Frame*(VARKEL_VS_CC* newVideoFrame)(const VideoFormat* format, int width, int height, const Frame* propSrc,
                                               Core* core);
  /*  13 */ Frame*(VARKEL_VS_CC* newVideoFrame2)(const VideoFormat* format, int width, int height,
                                                const Frame** planeSrc, const int* planes, const Frame* propSrc,
                                                Core* core);
  /*  14 */ Frame*(VARKEL_VS_CC* newAudioFrame)(const AudioFormat* format, int numSamples, const Frame* propSrc,
                                               Core* core);
  /*  15 */ Frame*(VARKEL_VS_CC* newAudioFrame2)(const AudioFormat* format, int numSamples, const Frame** channelSrc,
                                                const int* channels, const Frame* propSrc, Core* core);
  /*  16 */ void(VARKEL_VS_CC* freeFrame)(const Frame* f);
  /*  17 */ const Frame*(VARKEL_VS_CC* addFrameRef)(const Frame* f);
  /*  18 */ Frame*(VARKEL_VS_CC* copyFrame)(const Frame* f, Core* core);
  /*  19 */ const Map*(VARKEL_VS_CC* getFramePropertiesRO)(const Frame* f);
  /*  20 */ Map*(VARKEL_VS_CC* getFramePropertiesRW)(Frame* f);
  /*  21 */ ptrdiff_t(VARKEL_VS_CC* getStride)(const Frame* f, int plane);
  /*  22 */ const uint8_t*(VARKEL_VS_CC* getReadPtr)(const Frame* f, int plane);
  /*  23 */ uint8_t*(VARKEL_VS_CC* getWritePtr)(Frame* f, int plane);
  /*  24 */ const VideoFormat*(VARKEL_VS_CC* getVideoFrameFormat)(const Frame* f);
  /*  25 */ const AudioFormat*(VARKEL_VS_CC* getAudioFrameFormat)(const Frame* f);
  /*  26 */ int(VARKEL_VS_CC* getFrameType)(const Frame* f);
  /*  27 */ int(VARKEL_VS_CC* getFrameWidth)(const Frame* f, int plane);
  /*  28 */ int(VARKEL_VS_CC* getFrameHeight)(const Frame* f, int plane);
  /*  29 */ int(VARKEL_VS_CC* getFrameLength)(const Frame* f);
  /*  30 */ int(VARKEL_VS_CC* getVideoFormatName)(const VideoFormat* format, char* buffer);
  /*  31 */ int(VARKEL_VS_CC* getAudioFormatName)(const AudioFormat* format, char* buffer);
  /*  32 */ int(VARKEL_VS_CC* queryVideoFormat)(VideoFormat* format, int colorFamily, int sampleType, int bitsPerSample,
                                               int subSamplingW, int subSamplingH, Core* core);
  /*  33 */ int(VARKEL_VS_CC* queryAudioFormat)(AudioFormat* format, int sampleType, int bitsPerSample,
                                               uint64_t channelLayout, Core* core);
  /*  34 */ uint32_t(VARKEL_VS_CC* queryVideoFormatID)(int colorFamily, int sampleType, int bitsPerSample,
                                                      int subSamplingW, int subSamplingH, Core* core);
  /*  35 */ int(VARKEL_VS_CC* getVideoFormatByID)(VideoFormat* format, uint32_t id, Core* core);
  /*  36 */ const Frame*(VARKEL_VS_CC* getFrame)(int n, Node* node, char* errorMsg, int bufSize);
  /*  37 */ void(VARKEL_VS_CC* getFrameAsync)(int n, Node* node, FrameDoneCallback callback, void* userData);
  /*  38 */ const Frame*(VARKEL_VS_CC* getFrameFilter)(int n, Node* node, FrameContext* frameCtx);
  /*  39 */ void(VARKEL_VS_CC* requestFrameFilter)(int n, Node* node, FrameContext* frameCtx);
  /*  40 */ void(VARKEL_VS_CC* releaseFrameEarly)(Node* node, int n, FrameContext* frameCtx);
  /*  41 */ void(VARKEL_VS_CC* cacheFrame)(const Frame* frame, int n, FrameContext* frameCtx);
  /*  42 */ void(VARKEL_VS_CC* setFilterError)(const char* errorMessage, FrameContext* frameCtx);
  /*  43 */ Function*(VARKEL_VS_CC* createFunction)(PublicFunction func, void* userData, FreeFunctionData free,
                                                   Core* core);
  /*  44 */ void(VARKEL_VS_CC* freeFunction)(Function* f);
  /*  45 */ Function*(VARKEL_VS_CC* addFunctionRef)(Function* f);
  /*  46 */ void(VARKEL_VS_CC* callFunction)(Function* func, const Map* in, Map* out);
  /*  47 */ Map*(VARKEL_VS_CC* createMap)();
  /*  48 */ void(VARKEL_VS_CC* freeMap)(Map* map);
  /*  49 */ void(VARKEL_VS_CC* clearMap)(Map* map);
  /*  50 */ void(VARKEL_VS_CC* copyMap)(const Map* src, Map* dst);
  /*  51 */ void(VARKEL_VS_CC* mapSetError)(Map* map, const char* errorMessage);
  /*  52 */ const char*(VARKEL_VS_CC* mapGetError)(const Map* map);
  /*  53 */ int(VARKEL_VS_CC* mapNumKeys)(const Map* map);
  /*  54 */ const char*(VARKEL_VS_CC* mapGetKey)(const Map* map, int index);
  /*  55 */ int(VARKEL_VS_CC* mapDeleteKey)(Map* map, const char* key);
  /*  56 */ int(VARKEL_VS_CC* mapNumElements)(const Map* map, const char* key);
  /*  57 */ int(VARKEL_VS_CC* mapGetType)(const Map* map, const char* key);
  /*  58 */ int(VARKEL_VS_CC* mapSetEmpty)(Map* map, const char* key, int type);
  /*  59 */ int64_t(VARKEL_VS_CC* mapGetInt)(const Map* map, const char* key, int index, int* error);
  /*  60 */ int(VARKEL_VS_CC* mapGetIntSaturated)(const Map* map, const char* key, int index, int* error);
  /*  61 */ const int64_t*(VARKEL_VS_CC* mapGetIntArray)(const Map* map, const char* key, int* error);
  /*  62 */ int(VARKEL_VS_CC* mapSetInt)(Map* map, const char* key, int64_t i, int append);
  /*  63 */ int(VARKEL_VS_CC* mapSetIntArray)(Map* map, const char* key, const int64_t* i, int size);
  /*  64 */ double(VARKEL_VS_CC* mapGetFloat)(const Map* map, const char* key, int index, int* error);
  /*  65 */ float(VARKEL_VS_CC* mapGetFloatSaturated)(const Map* map, const char* key, int index, int* error);
  /*  66 */ const double*(VARKEL_VS_CC* mapGetFloatArray)(const Map* map, const char* key, int* error);
  /*  67 */ int(VARKEL_VS_CC* mapSetFloat)(Map* map, const char* key, double d, int append);
  /*  68 */ int(VARKEL_VS_CC* mapSetFloatArray)(Map* map, const char* key, const double* d, int size);
  /*  69 */ const char*(VARKEL_VS_CC* mapGetData)(const Map* map, const char* key, int index, int* error);
  /*  70 */ int(VARKEL_VS_CC* mapGetDataSize)(const Map* map, const char* key, int index, int* error);
  /*  71 */ int(VARKEL_VS_CC* mapGetDataTypeHint)(const Map* map, const char* key, int index, int* error);
  /*  72 */ int(VARKEL_VS_CC* mapSetData)(Map* map, const char* key, const char* data, int size, int type, int append);
  /*  73 */ Node*(VARKEL_VS_CC* mapGetNode)(const Map* map, const char* key, int index, int* error);
  /*  74 */ int(VARKEL_VS_CC* mapSetNode)(Map* map, const char* key, Node* node, int append);
  /*  75 */ int(VARKEL_VS_CC* mapConsumeNode)(Map* map, const char* key, Node* node, int append);
  /*  76 */ const Frame*(VARKEL_VS_CC* mapGetFrame)(const Map* map, const char* key, int index, int* error);
  /*  77 */ int(VARKEL_VS_CC* mapSetFrame)(Map* map, const char* key, const Frame* f, int append);
  /*  78 */ int(VARKEL_VS_CC* mapConsumeFrame)(Map* map, const char* key, const Frame* f, int append);
  /*  79 */ Function*(VARKEL_VS_CC* mapGetFunction)(const Map* map, const char* key, int index, int* error);
  /*  80 */ int(VARKEL_VS_CC* mapSetFunction)(Map* map, const char* key, Function* func, int append);
  /*  81 */ int(VARKEL_VS_CC* mapConsumeFunction)(Map* map, const char* key, Function* func, int append);
  /*  82 */ int(VARKEL_VS_CC* registerFunction)(const char* name, const char* args, const char* returnType,
                                               PublicFunction argsFunc, void* functionData, Plugin* plugin);
  /*  83 */ Plugin*(VARKEL_VS_CC* getPluginByID)(const char* identifier, Core* core);
  /*  84 */ Plugin*(VARKEL_VS_CC* getPluginByNamespace)(const char* ns, Core* core);
  /*  85 */ Plugin*(VARKEL_VS_CC* getNextPlugin)(Plugin* plugin, Core* core);
  /*  86 */ const char*(VARKEL_VS_CC* getPluginName)(Plugin* plugin);
  /*  87 */ const char*(VARKEL_VS_CC* getPluginID)(Plugin* plugin);
  /*  88 */ const char*(VARKEL_VS_CC* getPluginNamespace)(Plugin* plugin);
  /*  89 */ PluginFunction*(VARKEL_VS_CC* getNextPluginFunction)(PluginFunction* func, Plugin* plugin);
  /*  90 */ PluginFunction*(VARKEL_VS_CC* getPluginFunctionByName)(const char* name, Plugin* plugin);
  /*  91 */ const char*(VARKEL_VS_CC* getPluginFunctionName)(PluginFunction* func);
  /*  92 */ const char*(VARKEL_VS_CC* getPluginFunctionArguments)(PluginFunction* func);
  /*  93 */ const char*(VARKEL_VS_CC* getPluginFunctionReturnType)(PluginFunction* func);
  /*  94 */ const char*(VARKEL_VS_CC* getPluginPath)(const Plugin* plugin);
  /*  95 */ int(VARKEL_VS_CC* getPluginVersion)(const Plugin* plugin);
  /*  96 */ Map*(VARKEL_VS_CC* invoke)(Plugin* plugin, const char* name, const Map* args);
  /*  97 */ Core*(VARKEL_VS_CC* createCore)(int flags);
  /*  98 */ void(VARKEL_VS_CC* freeCore)(Core* core);
  /*  99 */ int64_t(VARKEL_VS_CC* setMaxCacheSize)(int64_t bytes, Core* core);
  /* 100 */ int(VARKEL_VS_CC* setThreadCount)(int threads, Core* core);
  /* 101 */ void(VARKEL_VS_CC* getCoreInfo)(Core* core, CoreInfo* info);
  /* 102 */ int(VARKEL_VS_CC* getAPIVersion)();
  /* 103 */ void(VARKEL_VS_CC* logMessage)(int msgType, const char* msg, Core* core);
  /* 104 */ LogHandle*(VARKEL_VS_CC* addLogHandler)(LogHandler handler, LogHandlerFree free, void* userData, Core* core);
  /* 105 */ int(VARKEL_VS_CC* removeLogHandler)(LogHandle* handle, Core* core);
};

}  // namespace varkel::vs

// The layouts the core was measured with.
static_assert(sizeof(varkel::vs::VideoFormat) == 28);
// Where int64_t aligns to 8, the 28-byte format is padded to 32 and two 8-byte terms put width at
// 48. Where it aligns to 4, as on 32-bit x86 Linux, there is no padding and width lands at 44.
static_assert(offsetof(varkel::vs::VideoInfo, width) == 16 + 4 * sizeof(int64_t) ||
              offsetof(varkel::vs::VideoInfo, width) == 44);
static_assert(sizeof(varkel::vs::PluginApi) == 3 * sizeof(void*));
// This and the next checks pin slots by index, in units of a pointer so that they hold for 32 and
// 64 bits. A slot dropped or doubled above shifts what follows, and calls would reach the wrong
// core function.
static_assert(offsetof(varkel::vs::Api, getStride) == 21 * sizeof(void*));
// If this fails while the getStride check passes, the count went wrong between slots 21 and 38.
static_assert(offsetof(varkel::vs::Api, getFrameFilter) == 38 * sizeof(void*));
static_assert(offsetof(varkel::vs::Api, mapGetInt) == 59 * sizeof(void*));
// The same name also exists in PluginApi, at index 2; this pins the one in the core's table.
static_assert(offsetof(varkel::vs::Api, registerFunction) == 82 * sizeof(void*));
// Catches a slot lost or added after 82. Only positions are tested, so two slots swapped between
// the pinned ones would still compile.
static_assert(sizeof(varkel::vs::Api) == 106 * sizeof(void*));
