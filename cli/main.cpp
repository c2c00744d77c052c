#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "environment.h"
#include "memory_clip.h"
#include "script.h"
#include "script_error.h"

int main(int, char** argv) {
  using namespace varkel;
  const auto module = std::filesystem::canonical("/proc/self/exe").parent_path() / "VarkelReduceBy2.so";
  try {
    Environment env;
    std::printf("%s\n", env.LoadPlugin(module.string()).c_str());
    VideoInfo vi;
    vi.width = 720, vi.height = 480, vi.num_frames = 10, vi.pixel_type = int(CS_YV12);
    vi.fps_numerator = 30000, vi.fps_denominator = 1001;
    PClip clip = ApplyScript(ParseScript("VarkelReduceBy2"), new MemoryClip(vi, nullptr), env);
    const VideoInfo& out = clip->GetVideoInfo();
    for (int n = 0; n < out.num_frames; ++n) clip->GetFrame(n, &env);
    std::printf("VarkelReduceBy2: %dx%d -> %dx%d, %d frames\n", vi.width, vi.height, out.width, out.height,
                out.num_frames);
  } catch (const ScriptError& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
}
