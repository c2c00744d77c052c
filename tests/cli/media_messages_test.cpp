// What `varkel run` says of users' material that is not what it serves: a
// media file given as input, a media name given as output, input marked
// progressive, a field order the script contradicts, and the module's
// refusals, each with its exit status.
#include <gmock/gmock.h>

#include "tests/cli/cli_fixture.h"

namespace varkel::test {
namespace {

using namespace std::string_literals;

// The first bytes of each container as its muxer writes them, and the
// words and example file name the message must give.
TEST_F(CliTest, MediaFilesAreNamedByTheirContainerWithTheCommandThatFeedsThem) {
  // A transport stream packet is 188 bytes, here a 4-byte header and 184 bytes of filler. Two of
  // them back to back put the next sync byte 0x47 at offset 188, which is what sets a stream apart
  // from a file that merely starts with that byte.
  const std::string ts_packet = "\x47\x40\x11\x10"s + std::string(184, '\xff');
  // An M2TS packet puts 4 more bytes in front of each 188-byte packet, making 192. With two
  // packets the sync bytes fall at offsets 4 and 196, not at 0 and 188.
  const std::string m2ts_packet = "\x0e\xbf\x46\x22"s + ts_packet;
  // The heads are std::string literals with the s suffix because many hold zero bytes, at which a
  // plain C string would end. Some are split in two because a hex escape takes in every hex digit
  // after it: "\x20" followed directly by "ftyp" would swallow the f. The suffix on one piece
  // applies to the whole joined literal.
  const struct {
    // Carries its own article, since the message is built as "in.bin is " + container + " file". A
    // new row needs "a" or "an" to suit its name.
    const char* container;
    std::string head;
    const char* example;
  } cases[] = {
      {"a Matroska", "\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\x82\x88"s "matroska\x42\x87\x81\x04", "capture.mkv"},
      {"a WebM", "\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\x82\x84"s "webm\x42\x87\x81\x04", "capture.webm"},
      {"an MP4", "\x00\x00\x00\x20"s "ftypisom\x00\x00\x02\x00"s "isomiso2avc1mp41", "capture.mp4"},
      {"a QuickTime", "\x00\x00\x00\x14"s "ftypqt  \x00\x00\x02\x00"s "qt  ", "capture.mov"},
      {"a QuickTime", "\x00\x00\x00\x08"s "wide\x00\x00\x10\x00"s "mdat", "capture.mov"},
      {"a 3GP", "\x00\x00\x00\x18"s "ftyp3gp4\x00\x00\x02\x00"s, "capture.3gp"},
      {"an MPEG-TS", ts_packet + ts_packet, "capture.ts"},
      {"an MPEG-TS (M2TS)", m2ts_packet + m2ts_packet, "capture.m2ts"},
      {"an MPEG-PS", "\x00\x00\x01\xba\x44\x00\x04\x00\x04\x01\x01\x89\xc3\xf8"s, "capture.mpg"},
      {"an MPEG video", "\x00\x00\x01\xb3\x2d\x01\xe0\x24"s, "capture.m2v"},
      {"an H.264/HEVC", "\x00\x00\x00\x01\x67\x64\x00\x1f"s, "capture.h264"},
      {"an AVI", "RIFF\x24\x00\x00\x00"s "AVI LIST", "capture.avi"},
      {"a DV", "\x1f\x07\x00\xbf\x78\x78\x78\x78"s, "capture.dv"},
      {"an FLV", "FLV\x01\x05\x00\x00\x00\x09"s, "capture.flv"},
      {"an Ogg", "OggS\x00\x02\x00\x00"s, "capture.ogv"},
      {"an MXF", "\x06\x0e\x2b\x34\x02\x05\x01\x01\x0d\x01\x02\x01\x01\x02"s, "capture.mxf"},
      {"an ASF/WMV", "\x30\x26\xb2\x75\x8e\x66\xcf\x11\xa6\xd9\x00\xaa\x00\x62\xce\x6c"s, "capture.wmv"},
      {"a NUT", "nut/multimedia container\x00"s, "capture.nut"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.container);
    // The name in.bin says nothing of the contents, so the container can be told from the bytes
    // alone. The zeros make the file longer than its signature: an 8-byte head gives a file of 72
    // bytes.
    WriteFile(Path("in.bin"), c.head + std::string(64, '\0'));
    const Outcome run = Varkel("run -i in.bin -o out.y4m VarkelReduceBy2");
    // Status 2 goes with a recognised media file; bytes that match no container give 1, as the
    // test of unknown bytes below expects.
    EXPECT_EQ(run.status, 2);
    // The whole of standard error is compared, so a second line or a changed word fails. In the
    // suggested command the -i option is gone, because ffmpeg now feeds the pipe, while -o and the
    // script stay as they were given.
    EXPECT_EQ(run.err, "varkel: in.bin is "s + c.container +
                           " file, and varkel reads only y4m; let ffmpeg decode it: ffmpeg -i in.bin -f yuv4mpegpipe - "
                           "| varkel run -o out.y4m VarkelReduceBy2 (with -strict -1 before -f for video deeper than "
                           "8 bits)\n");
    // The refusal must come without leaving out.y4m behind. All cases share one directory, so a
    // file left by one case would fail the later ones too.
    EXPECT_EQ(Files(), std::vector<std::string>{"in.bin"}) << "output left behind";
  }
}

// The same file handed to `run` and `info` in every way a user hands it
// over: the message names it as given, says the user's own command with
// ffmpeg before it, and both commands exit 2, as for a media output name.
TEST_F(CliTest, AMediaInputIsRefusedInTheUsersOwnNamesByRunAndInfoAlike) {
  // The space in the name makes quoting matter: a suggested command that repeated the name bare
  // would break into two words when pasted into a shell.
  WriteFile(Path("take 1.mp4"), "\x00\x00\x00\x20"s "ftypisom\x00\x00\x02\x00"s "isomiso2avc1mp41" + std::string(64, '\0'));
  // Ends each expected message, newline included. As a std::string it also lets rows made
  // otherwise of plain literals be joined with +.
  const std::string tail = " (with -strict -1 before -f for video deeper than 8 bits)\n";
  const struct {
    std::string args;
    // Names the file fed to standard input. Rows that leave it empty pass the file with -i
    // instead.
    std::string input;  // standard input
    // With -i the message gives the file's name; through standard input it says "standard input"
    // and ffmpeg reads from "-". Options such as --frames 10 and --json are kept in the user's
    // order, and a script is quoted where it has parentheses but left bare as VarkelReduceBy2.
    std::string err;
  } cases[] = {
      {"run -i 'take 1.mp4' -o half.y4m --frames 10 'VarkelReduceBy2At60(1)'", "",
       "varkel: take 1.mp4 is an MP4 file, and varkel reads only y4m; let ffmpeg decode it: ffmpeg -i " + ShellQuoted("take 1.mp4") + " -f "
       "yuv4mpegpipe - | varkel run -o half.y4m --frames 10 " + ShellQuoted("VarkelReduceBy2At60(1)") + tail},
      {"run -o half.y4m VarkelReduceBy2", "take 1.mp4",
       "varkel: standard input is an MP4 file, and varkel reads only y4m; let ffmpeg decode it: ffmpeg -i - -f "
       "yuv4mpegpipe - | varkel run -o half.y4m VarkelReduceBy2" + tail},
      {"info -i 'take 1.mp4'", "",
       "varkel: take 1.mp4 is an MP4 file, and varkel reads only y4m; let ffmpeg decode it: ffmpeg -i " + ShellQuoted("take 1.mp4") + " -f "
       "yuv4mpegpipe - | varkel info" + tail},
      {"info --json -i 'take 1.mp4' 'VarkelReduceBy2At60(1)'", "",
       "varkel: take 1.mp4 is an MP4 file, and varkel reads only y4m; let ffmpeg decode it: ffmpeg -i " + ShellQuoted("take 1.mp4") + " -f "
       "yuv4mpegpipe - | varkel info --json " + ShellQuoted("VarkelReduceBy2At60(1)") + tail},
      {"info VarkelReduceBy2", "take 1.mp4",
       "varkel: standard input is an MP4 file, and varkel reads only y4m; let ffmpeg decode it: ffmpeg -i - -f "
       "yuv4mpegpipe - | varkel info VarkelReduceBy2" + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome run = Varkel(c.args, c.input);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, c.err);
    // Nothing may reach standard output, not even the start of a JSON object from info --json, so
    // that a program reading it is not handed half an answer.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Files(), std::vector<std::string>{"take 1.mp4"}) << "output left behind";
  }
}

// Input that is neither y4m nor a known video container is reported by quoting how it begins, with
// no ffmpeg command. Unprintable bytes appear as escapes, the quote stops before a line end, and a
// long beginning is cut off with dots. In the lone packet, 0x47 and 0x40 print as G and @, while
// 0x11 and 0x10 are escaped.
TEST_F(CliTest, BytesOfNoKnownContainerAreShownAsTheyBegin) {
  const struct {
    const char* name;
    // The heads are near misses. RIFF alone does not make an AVI: the four letters at offset 8
    // decide, and WAVE and CDXA are not AVI. The text starts with G, which is 0x47, but is too
    // short for a second packet. The lone packet has 'y' at offset 188, where the next sync byte
    // would have to be.
    std::string head;
    const char* message;
  } cases[] = {
      {"audio alone", "RIFF\x24\x00\x00\x00"s "WAVEfmt ",
       "varkel: y4m: not a y4m stream: it is a WAV audio file, which holds no video\n"},
      {"text beginning with the sync byte", "GARBAGE GARBAGE\n",
       "varkel: y4m: not a y4m stream: it begins with \"GARBAGE GARBAGE\"\n"},
      // A sync byte and flags that pass, but no second packet where it
      // belongs.
      {"one lone packet header", "\x47\x40\x11\x10"s + std::string(184, 'x') + "y\n",
       "varkel: y4m: not a y4m stream: it begins with \"G@\\x11\\x10xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\"\n"},
      {"a RIFF file of another kind", "RIFF\x24\x00\x00\x00"s "CDXA\n",
       "varkel: y4m: not a y4m stream: it begins with \"RIFF$\\x00\\x00\\x00CDXA\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("in.bin"), c.head);
    const Outcome run = Varkel("run -i in.bin -o out.y4m VarkelReduceBy2");
    // Status 1, against 2 for a file recognised as media: here there is no other command to offer
    // the user.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.message);
  }
}

// The refusal rests on the extension of the last path component, whatever its case: Out.MKV is
// refused, but renders.mkv/out.y4m is written, as are the bare name "mp4" and the unknown
// extension of take.2. The suggested encoder follows the container, such as libvpx-vp9 for WebM
// and mpeg2video for MXF and MPEG-PS. Pictures ask for a single frame.
TEST_F(CliTest, MediaOutputNamesAreRefusedBeforeAnyWorkAndOthersAreWrittenAsY4m) {
  // A valid input, so that a refusal can come from the output name and from nothing else.
  WriteFile(Path("in.y4m"), RandomY4m(2));
  // A directory with a media extension shows that parent directories are not judged. It must exist
  // before the runs, since two rows write or try to write inside it.
  std::filesystem::create_directory(platform::Utf8Path(Path("renders.mkv")));
  const struct {
    std::string output;
    std::string script;
    std::string refusal;  // after "varkel: "; empty where the name is written as y4m
  } cases[] = {
      {"out.mp4", "VarkelReduceBy2",
       "out.mp4 names an MP4 file, and varkel writes only y4m; let ffmpeg encode it: varkel run -i in.y4m "
       "VarkelReduceBy2 | ffmpeg -f yuv4mpegpipe -i - -c:v libx264 out.mp4"},
      {"Out.MKV", "VarkelReduceBy2At60(1)",
       "Out.MKV names a Matroska file, and varkel writes only y4m; let ffmpeg encode it: varkel run -i in.y4m " +
       ShellQuoted("VarkelReduceBy2At60(1)") + " | ffmpeg -f yuv4mpegpipe -i - -c:v libx264 Out.MKV"},
      {"clip.mov", "VarkelReduceBy2", "clip.mov names a QuickTime file, and varkel writes only y4m; let ffmpeg encode "
                                      "it: varkel run -i in.y4m VarkelReduceBy2 | ffmpeg -f yuv4mpegpipe -i - -c:v "
                                      "libx264 clip.mov"},
      {"out.webm", "VarkelReduceBy2", "out.webm names a WebM file, and varkel writes only y4m; let ffmpeg encode it: "
                                      "varkel run -i in.y4m VarkelReduceBy2 | ffmpeg -f yuv4mpegpipe -i - -c:v "
                                      "libvpx-vp9 out.webm"},
      {"renders.mkv/out.mxf", "VarkelReduceBy2",
       "renders.mkv/out.mxf names an MXF file, and varkel writes only y4m; let ffmpeg encode it: varkel run -i "
       "in.y4m VarkelReduceBy2 | ffmpeg -f yuv4mpegpipe -i - -c:v mpeg2video renders.mkv/out.mxf"},
      {"out.ts", "VarkelReduceBy2", "out.ts names an MPEG-TS file, and varkel writes only y4m; let ffmpeg encode it: "
                                    "varkel run -i in.y4m VarkelReduceBy2 | ffmpeg -f yuv4mpegpipe -i - -c:v libx264 "
                                    "out.ts"},
      {"out.m2ts", "VarkelReduceBy2", "out.m2ts names an MPEG-TS file, and varkel writes only y4m; let ffmpeg encode "
                                      "it: varkel run -i in.y4m VarkelReduceBy2 | ffmpeg -f yuv4mpegpipe -i - -c:v "
                                      "libx264 out.m2ts"},
      {"out.avi", "VarkelReduceBy2", "out.avi names an AVI file, and varkel writes only y4m; let ffmpeg encode it: "
                                     "varkel run -i in.y4m VarkelReduceBy2 | ffmpeg -f yuv4mpegpipe -i - -c:v "
                                     "libx264 out.avi"},
      {"out.mpg", "VarkelReduceBy2", "out.mpg names an MPEG-PS file, and varkel writes only y4m; let ffmpeg encode "
                                     "it: varkel run -i in.y4m VarkelReduceBy2 | ffmpeg -f yuv4mpegpipe -i - -c:v "
                                     "mpeg2video out.mpg"},
      // Raw video and pictures are no y4m either.
      {"half.yuv", "VarkelReduceBy2", "half.yuv names raw video, which has no header, and varkel writes only y4m; "
                                      "let ffmpeg write it: varkel run -i in.y4m VarkelReduceBy2 | ffmpeg -f "
                                      "yuv4mpegpipe -i - -f rawvideo half.yuv"},
      {"half.RAW", "VarkelReduceBy2", "half.RAW names raw video, which has no header, and varkel writes only y4m; "
                                      "let ffmpeg write it: varkel run -i in.y4m VarkelReduceBy2 | ffmpeg -f "
                                      "yuv4mpegpipe -i - -f rawvideo half.RAW"},
      {"half.rgb", "VarkelReduceBy2", "half.rgb names raw video, which has no header, and varkel writes only y4m; "
                                      "let ffmpeg write it: varkel run -i in.y4m VarkelReduceBy2 | ffmpeg -f "
                                      "yuv4mpegpipe -i - -f rawvideo -pix_fmt rgb24 half.rgb"},
      {"still.png", "VarkelReduceBy2", "still.png names a PNG picture, and varkel writes only y4m; let ffmpeg write "
                                       "the first frame as one: varkel run -i in.y4m VarkelReduceBy2 | ffmpeg -f "
                                       "yuv4mpegpipe -i - -frames:v 1 -update 1 still.png"},
      {"still.jpg", "VarkelReduceBy2", "still.jpg names a JPEG picture, and varkel writes only y4m; let ffmpeg write "
                                       "the first frame as one: varkel run -i in.y4m VarkelReduceBy2 | ffmpeg -f "
                                       "yuv4mpegpipe -i - -frames:v 1 -update 1 still.jpg"},
      {"still.bmp", "VarkelReduceBy2", "still.bmp names a BMP picture, and varkel writes only y4m; let ffmpeg write "
                                       "the first frame as one: varkel run -i in.y4m VarkelReduceBy2 | ffmpeg -f "
                                       "yuv4mpegpipe -i - -frames:v 1 -update 1 still.bmp"},
      {"out.y4m", "VarkelReduceBy2", ""},
      {"OUT.Y4M", "VarkelReduceBy2", ""},
      {"out", "VarkelReduceBy2", ""},
      {"mp4", "VarkelReduceBy2", ""},
      {"take.2", "VarkelReduceBy2", ""},
      {"renders.mkv/out.y4m", "VarkelReduceBy2", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const Outcome run = Varkel("run -i in.y4m -o " + c.output + " " + c.script);
    // Taken once, before either branch, because an accepted output is deleted at the end of its
    // case.
    const bool written = std::filesystem::exists(platform::Utf8Path(Path(c.output)));
    // An empty refusal marks a name that must be accepted, so a new row chooses its branch by this
    // field.
    if (!c.refusal.empty()) {
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.err, "varkel: "s + c.refusal + "\n");
      EXPECT_FALSE(written);
    } else {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      // An assertion that ends the test, because the read and the removal below make no sense
      // without the file.
      ASSERT_TRUE(written);
      EXPECT_THAT(ReadFile(Path(c.output)), ::testing::StartsWith("YUV4MPEG2 W8 H8 "));
      // Removed so that each case starts without an output. Where the file system ignores case, a
      // leftover out.y4m would make OUT.Y4M seem written, and any leftover would upset the file
      // list checked at the end.
      std::filesystem::remove(platform::Utf8Path(Path(c.output)));
    }
  }
  // Standard output is y4m too.
  const Outcome piped = Varkel("run -i in.y4m -o - VarkelReduceBy2");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_THAT(piped.out, ::testing::StartsWith("YUV4MPEG2 W8 H8 "));
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces; the one-element lists elsewhere do without them. The directory made above is listed
  // too.
  EXPECT_EQ(Files(), (std::vector<std::string>{"in.y4m", "renders.mkv"}));
}

// The run goes on as the script says; the warning says what the header
// says against it, once however many threads serve the run.
TEST_F(CliTest, InputTheScriptReadsAgainstItsHeaderIsWarnedOnceAndQuietHidesIt) {
  // Shared by the three rows marked Ip. With VarkelReduceBy2At60(1) it is the sole warning:
  // progressive input gets no second complaint about field order.
  const std::string progressive =
      "varkel: warning: the input is marked progressive; the functions treat each frame as two fields\n";
  const struct {
    // Header tags for the generated stream: the frame rate, then the interlacing mark, of which p
    // is progressive, t top field first and b bottom field first.
    const char* tags;
    const char* script;
    // Each input has 4 frames. VarkelReduceBy2 and VarkelSelectTopFields write one for each, so 4;
    // VarkelReduceBy2At60 writes two for each, so 8.
    int frames;  // written
    // The argument of VarkelReduceBy2At60 is 1 for top field first and 0 for bottom field first,
    // so Ib with 1 and It with 0 are warned about while Ib with 0 is not. It stays empty also for
    // the marks ? and m, and for VarkelReduceBy2, which takes no field order, on It input.
    std::string warning;
  } cases[] = {
      {"F25:1 Ip", "VarkelReduceBy2", 4, progressive},
      {"F25:1 Ip", "VarkelSelectTopFields", 4, progressive},
      {"F25:1 Ip", "VarkelReduceBy2At60(1)", 8, progressive},
      {"F25:1 Ib", "VarkelReduceBy2At60(1)", 8,
       "varkel: warning: the input is bottom field first, which calls for VarkelReduceBy2At60(0), not "
       "VarkelReduceBy2At60(1)\n"},
      {"F25:1 It", "VarkelReduceBy2At60(0)", 8,
       "varkel: warning: the input is top field first, which calls for VarkelReduceBy2At60(1), not "
       "VarkelReduceBy2At60(0)\n"},
      {"F25:1 Ib", "VarkelReduceBy2At60(0)", 8, ""},
      {"F25:1 It", "VarkelReduceBy2", 4, ""},
      {"F25:1 I?", "VarkelReduceBy2", 4, ""},
      {"F25:1 Im", "VarkelReduceBy2", 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tags) + " " + c.script);
    WriteFile(Path("in.y4m"), RandomY4m(4, 16, 16, c.tags));
    // One thread and several must give the same text. If each thread warned for itself, the run
    // with 3 would repeat the line and fail the exact comparison.
    for (const char* threads : {"1", "3"}) {
      const Outcome run = Varkel(std::string("run --threads ") + threads + " -i in.y4m -o out.y4m " + c.script);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, c.warning);
      // The warning must not cut the run short: the full number of frames is still written.
      EXPECT_EQ(ReadY4mFrames(Path("out.y4m")).size(), size_t(c.frames));
    }
    // --quiet is tried on every row, so it must silence the warned ones and leave the others as
    // they were, with the same status 0.
    const Outcome quiet = Varkel(std::string("run --quiet -i in.y4m -o out.y4m ") + c.script);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
  }
}

// Sizes the functions cannot take are refused with a crop that would make them fit. The message
// names the function without its argument, and speaks of capture.mkv and SCRIPT instead of the
// user's own names, unlike the refusals of media files.
TEST_F(CliTest, TheModulesRefusalsSayWhatToDo) {
  const struct {
    const char* name;
    // A whole y4m stream, wrong in one direction only: 18x16 fails on width and 16x18 on height.
    // The suggested crop turns 18 into trunc(18/4)*4 = 16.
    std::string input;
    const char* script;
    std::string message;
  } cases[] = {
      {"width not a multiple of 4", RandomY4m(2, 18, 16), "VarkelReduceBy2",
       "varkel: Sorry, VarkelReduceBy2 needs size multiples of 4x4; crop the video to a multiple of 4 each way in "
       "ffmpeg, e.g. ffmpeg -i capture.mkv -vf " +
           ShellQuoted("crop=trunc(iw/4)*4:trunc(ih/4)*4:0:0") + " -f yuv4mpegpipe - | varkel "
       "run SCRIPT\n"},
      {"height not a multiple of 4", RandomY4m(2, 16, 18), "VarkelReduceBy2At60(1)",
       "varkel: Sorry, VarkelReduceBy2At60 needs size multiples of 4x4; crop the video to a multiple of 4 each way "
       "in ffmpeg, e.g. ffmpeg -i capture.mkv -vf " +
           ShellQuoted("crop=trunc(iw/4)*4:trunc(ih/4)*4:0:0") + " -f yuv4mpegpipe - | "
       "varkel run SCRIPT\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("in.y4m"), c.input);
    const Outcome run = Varkel("run -i in.y4m -o out.y4m " + std::string(c.script));
    // Status 1, not the 2 given for media names and media files: the command is well formed and
    // the input is y4m, but the function refuses its size.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.message);
    // The refused run had an output name, yet out.y4m must not remain, not even empty or with a
    // header alone.
    EXPECT_EQ(Files(), std::vector<std::string>{"in.y4m"});
  }
}

}  // namespace
}  // namespace varkel::test
