/*
 * Turns a host's clip description, frames and CPU flags into what the row kernels work on: the
 * source facts for the checks, the plane pointers and sizes of a request, and the kernel set a
 * filter keeps from construction.
 */
#include "plugin/field_filter.h"

#include "plugin/cpu_flags.h"

namespace varkel {

SourceFormat SourceFormatOf(const VideoInfo& vi, bool byte_operations) {
  return SourceFormat{vi.width, vi.height, vi.IsYV12(), byte_operations};
}

namespace {

SourcePlane SourcePlaneOf(const VideoFrame& frame, int plane, int geometry_plane) {
  return SourcePlane{frame.GetReadPtr(plane), frame.GetPitch(geometry_plane)};
}

OutputPlane OutputPlaneOf(const VideoFrame& frame, int plane, int geometry_plane) {
  return OutputPlane{frame.GetWritePtr(plane), frame.GetPitch(geometry_plane), frame.GetRowSize(geometry_plane),
                     frame.GetHeight(geometry_plane)};
}

}  // namespace

FramePlanes PlanesOf(const VideoFrame& src, const VideoFrame& dst) {
  return FramePlanes{
      {SourcePlaneOf(src, PLANAR_Y, PLANAR_Y), SourcePlaneOf(src, PLANAR_U, PLANAR_U),
       SourcePlaneOf(src, PLANAR_V, PLANAR_U)},
      {OutputPlaneOf(dst, PLANAR_Y, PLANAR_Y), OutputPlaneOf(dst, PLANAR_U, PLANAR_U),
       OutputPlaneOf(dst, PLANAR_V, PLANAR_U)},
  };
}

FieldFilter::FieldFilter(const PClip& clip, IScriptEnvironment* env) : GenericVideoFilter(clip) {
  // Derived constructors read integer_sse in their checks, so it is set here, from the same flag
  // set that selects the kernels.
  const IsaSet isas = IsasOfHostFlags(env->GetCPUFlags());
  integer_sse = HasByteOperations(isas);
  kernels = &SelectRowKernels(isas);
}

}  // namespace varkel
