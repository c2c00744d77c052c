#include "y4m/media_formats.h"

#include <algorithm>
#include <cctype>

#include "platform/platform.h"

namespace varkel {

namespace {

struct Container {
  const char* name;     // as users know it
  const char* example;  // a file name such a container has, for the command
};

// "an MP4", "an FLV", "a Matroska": acronyms by the sound of their first
// letter, words by their own.
std::string WithArticle(std::string_view name) {
  const bool vowel_sound = std::string_view("AFHO").find(name.front()) != std::string_view::npos ||
                           (name.front() == 'M' && !name.starts_with("Mat"));
  return std::string(vowel_sound ? "an " : "a ") + std::string(name);
}

constexpr Container kMatroska{"Matroska", "capture.mkv"};
constexpr Container kWebM{"WebM", "capture.webm"};
constexpr Container kMp4{"MP4", "capture.mp4"};
constexpr Container kQuickTime{"QuickTime", "capture.mov"};
constexpr Container k3gp{"3GP", "capture.3gp"};
constexpr Container kMpegTs{"MPEG-TS", "capture.ts"};
constexpr Container kM2ts{"MPEG-TS (M2TS)", "capture.m2ts"};
constexpr Container kMpegPs{"MPEG-PS", "capture.mpg"};
constexpr Container kMpegVideo{"MPEG video", "capture.m2v"};
constexpr Container kAnnexB{"H.264/HEVC", "capture.h264"};
constexpr Container kAvi{"AVI", "capture.avi"};
constexpr Container kDv{"DV", "capture.dv"};
constexpr Container kFlv{"FLV", "capture.flv"};
constexpr Container kOgg{"Ogg", "capture.ogv"};
constexpr Container kMxf{"MXF", "capture.mxf"};
constexpr Container kAsf{"ASF/WMV", "capture.wmv"};
constexpr Container kNut{"NUT", "capture.nut"};

unsigned char Byte(std::string_view head, size_t at) {
  return at < head.size() ? static_cast<unsigned char>(head[at]) : 0;
}

bool HasAt(std::string_view head, size_t at, std::string_view bytes) {
  return head.size() >= at + bytes.size() && head.substr(at, bytes.size()) == bytes;
}

// A transport stream packet header at `at`: the sync byte, no transport
// error, not scrambled, and a payload or adaptation field. Where the next
// packet's sync byte is among the bytes it must be there too; a line of
// text that happens to begin with 'G' fails the flag checks.
bool TransportPacketAt(std::string_view head, size_t at, size_t packet_size) {
  if (Byte(head, at) != 0x47 || head.size() < at + 4) return false;
  if ((Byte(head, at + 1) & 0x80) != 0) return false;
  const unsigned char control = Byte(head, at + 3);
  if ((control & 0xc0) != 0 || (control & 0x30) == 0) return false;
  return head.size() <= at + packet_size || Byte(head, at + packet_size) == 0x47;
}

// An ISO base media file: a box type at offset 4 that only such files
// begin with.
std::optional<Container> IsoMediaOf(std::string_view head) {
  if (HasAt(head, 4, "ftyp")) {
    if (HasAt(head, 8, "qt  ")) return kQuickTime;
    if (HasAt(head, 8, "3g")) return k3gp;
    return kMp4;
  }
  for (const std::string_view box : {"moov", "mdat", "wide", "free", "skip", "pnot"})
    if (HasAt(head, 4, box)) return kQuickTime;
  return std::nullopt;
}

std::optional<Container> ContainerOf(std::string_view head) {
  using namespace std::string_view_literals;
  if (HasAt(head, 0, "\x1a\x45\xdf\xa3"sv)) return head.find("webm") != std::string_view::npos ? kWebM : kMatroska;
  if (auto iso = IsoMediaOf(head)) return iso;
  if (HasAt(head, 0, "RIFF") && HasAt(head, 8, "AVI")) return kAvi;
  if (HasAt(head, 0, "\x00\x00\x01\xba"sv)) return kMpegPs;
  if (HasAt(head, 0, "\x00\x00\x01\xb3"sv)) return kMpegVideo;
  if (HasAt(head, 0, "\x00\x00\x00\x01"sv)) return kAnnexB;
  if (HasAt(head, 0, "\x1f\x07\x00"sv)) return kDv;
  if (HasAt(head, 0, "FLV\x01")) return kFlv;
  if (HasAt(head, 0, "OggS")) return kOgg;
  if (HasAt(head, 0, "\x06\x0e\x2b\x34"sv)) return kMxf;
  if (HasAt(head, 0, "\x30\x26\xb2\x75\x8e\x66\xcf\x11"sv)) return kAsf;
  if (HasAt(head, 0, "nut/multimedia container")) return kNut;
  if (TransportPacketAt(head, 0, 188)) return kMpegTs;
  // Blu-ray's packets carry a 4-byte time stamp before each sync byte.
  if (TransportPacketAt(head, 4, 192)) return kM2ts;
  return std::nullopt;
}

struct OutputContainer {
  const char* extension;
  const char* name;
  const char* options;  // what ffmpeg needs to write it: an encoder, a format
  const char* verb = "encode it";  // what ffmpeg is to do
  const char* kind = " file";  // what the name is of
};

constexpr const char* kRawVideo = "raw video, which has no header";
constexpr const char* kPicture = " picture";
constexpr const char* kFirstFrame = "write the first frame as one";

constexpr OutputContainer kOutputContainers[] = {
    {"mp4", "MP4", "-c:v libx264"},          {"m4v", "MP4", "-c:v libx264"},
    {"mov", "QuickTime", "-c:v libx264"},    {"qt", "QuickTime", "-c:v libx264"},
    {"mkv", "Matroska", "-c:v libx264"},     {"webm", "WebM", "-c:v libvpx-vp9"},
    {"ts", "MPEG-TS", "-c:v libx264"},       {"mts", "MPEG-TS", "-c:v libx264"},
    {"m2ts", "MPEG-TS", "-c:v libx264"},     {"avi", "AVI", "-c:v libx264"},
    {"mxf", "MXF", "-c:v mpeg2video"},       {"mpg", "MPEG-PS", "-c:v mpeg2video"},
    {"mpeg", "MPEG-PS", "-c:v mpeg2video"},  {"vob", "MPEG-PS", "-c:v mpeg2video"},
    {"m2v", "MPEG video", "-c:v mpeg2video"}, {"dv", "DV", "-c:v dvvideo"},
    {"flv", "FLV", "-c:v libx264"},          {"ogv", "Ogg", "-c:v libtheora"},
    {"ogg", "Ogg", "-c:v libtheora"},        {"wmv", "ASF/WMV", "-c:v wmv2"},
    {"asf", "ASF/WMV", "-c:v wmv2"},         {"3gp", "3GP", "-c:v libx264"},
    {"nut", "NUT", "-c:v ffv1"},             {"h264", "H.264", "-c:v libx264"},
    {"264", "H.264", "-c:v libx264"},
    // Raw planes, as GStreamer's filesink and ffmpeg's rawvideo write them:
    // the reader must be told the size, format and rate that y4m's header
    // would have carried.
    {"yuv", kRawVideo, "-f rawvideo", "write it", ""},
    {"raw", kRawVideo, "-f rawvideo", "write it", ""},
    {"rgb", kRawVideo, "-f rawvideo -pix_fmt rgb24", "write it", ""},
    {"png", "PNG", "-frames:v 1 -update 1", kFirstFrame, kPicture},
    {"jpg", "JPEG", "-frames:v 1 -update 1", kFirstFrame, kPicture},
    {"jpeg", "JPEG", "-frames:v 1 -update 1", kFirstFrame, kPicture},
    {"bmp", "BMP", "-frames:v 1 -update 1", kFirstFrame, kPicture},
};

const OutputContainer* OutputContainerOf(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = base.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return nullptr;
  std::string extension(base.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  for (const OutputContainer& container : kOutputContainers)
    if (extension == container.extension) return &container;
  return nullptr;
}

}  // namespace

std::optional<std::string> MediaStreamMessage(std::string_view head) {
  if (HasAt(head, 0, "RIFF") && HasAt(head, 8, "WAVE"))
    return "not a y4m stream: it is a WAV audio file, which holds no video";
  return std::nullopt;
}

std::optional<std::string> MediaFileOf(std::string_view head) {
  const auto container = ContainerOf(head);
  if (!container) return std::nullopt;
  return WithArticle(container->name) + " file";
}

std::string MediaInputRefusal(const std::string& file, const std::string& input, const std::string& command) {
  // ffmpeg decodes a pipe as well as a file: for standard input it joins
  // the pipeline in varkel's place.
  const std::string named = input == "-" ? "standard input" : platform::PrintableName(input);
  return named + " is " + file + ", and varkel reads only y4m; let ffmpeg decode it: ffmpeg -i " +
         platform::ShellPath(input, "INPUT") + " -f yuv4mpegpipe - | " + command +
         " (with -strict -1 before -f for video deeper than 8 bits)";
}

std::optional<std::string> MediaOutputRefusal(const std::string& output, const std::string& command) {
  const OutputContainer* container = OutputContainerOf(output);
  if (!container) return std::nullopt;
  // A kind of its own ("raw video") goes without the name's article.
  const std::string named = *container->kind ? WithArticle(container->name) + container->kind : container->name;
  return platform::PrintableName(output) + " names " + named + ", and varkel writes only y4m; let ffmpeg " + container->verb + ": " + command +
         " | ffmpeg -f yuv4mpegpipe -i - " + container->options + " " + platform::ShellPath(output, "OUTPUT");
}

}  // namespace varkel
