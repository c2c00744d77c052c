#include "y4m/media_formats.h"

#include <algorithm>
#include <cctype>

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

// How ffmpeg feeds a decoded file to varkel, fields and all: no scaling,
// so each frame keeps its two fields as they were.
std::string FeedCommand(const std::string& input) {
  return "ffmpeg -i " + input + " -f yuv4mpegpipe - | varkel run SCRIPT";
}

struct OutputContainer {
  const char* extension;
  const char* name;
  const char* encoder;  // an ffmpeg video encoder the container takes
};

constexpr OutputContainer kOutputContainers[] = {
    {"mp4", "MP4", "libx264"},          {"m4v", "MP4", "libx264"},
    {"mov", "QuickTime", "libx264"},    {"qt", "QuickTime", "libx264"},
    {"mkv", "Matroska", "libx264"},     {"webm", "WebM", "libvpx-vp9"},
    {"ts", "MPEG-TS", "libx264"},       {"mts", "MPEG-TS", "libx264"},
    {"m2ts", "MPEG-TS", "libx264"},     {"avi", "AVI", "libx264"},
    {"mxf", "MXF", "mpeg2video"},       {"mpg", "MPEG-PS", "mpeg2video"},
    {"mpeg", "MPEG-PS", "mpeg2video"},  {"vob", "MPEG-PS", "mpeg2video"},
    {"m2v", "MPEG video", "mpeg2video"}, {"dv", "DV", "dvvideo"},
    {"flv", "FLV", "libx264"},          {"ogv", "Ogg", "libtheora"},
    {"ogg", "Ogg", "libtheora"},        {"wmv", "ASF/WMV", "wmv2"},
    {"asf", "ASF/WMV", "wmv2"},         {"3gp", "3GP", "libx264"},
    {"nut", "NUT", "ffv1"},             {"h264", "H.264", "libx264"},
    {"264", "H.264", "libx264"},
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

// A word of a command as a user would type it in either shell: quoted when
// it holds more than letters, digits and the usual path characters.
std::string ShellWord(const std::string& word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == '/' || c == ':' || c == '\\';
  });
  return plain ? word : "\"" + word + "\"";
}

}  // namespace

std::optional<std::string> MediaStreamMessage(std::string_view head) {
  if (HasAt(head, 0, "RIFF") && HasAt(head, 8, "WAVE"))
    return "not a y4m stream: it is a WAV audio file, which holds no video";
  const auto container = ContainerOf(head);
  if (!container) return std::nullopt;
  return "not a y4m stream: it is " + WithArticle(container->name) +
         " file, which ffmpeg decodes for varkel: " + FeedCommand(container->example) +
         " (with -strict -1 before -f for video deeper than 8 bits)";
}

std::optional<std::string> MediaOutputRefusal(const std::string& output, const std::string& input,
                                              const std::string& script) {
  const OutputContainer* container = OutputContainerOf(output);
  if (!container) return std::nullopt;
  const std::string from = input == "-" ? "" : "-i " + ShellWord(input) + " ";
  return output + " names " + WithArticle(container->name) +
         " file, and varkel writes only y4m; let ffmpeg encode it: varkel run " + from + ShellWord(script) +
         " | ffmpeg -f yuv4mpegpipe -i - -c:v " + container->encoder + " " + ShellWord(output);
}

}  // namespace varkel
