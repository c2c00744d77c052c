// Which bytes `varkel` takes for a transport stream: a packet's header is
// checked whole, wherever its bytes happen to break a line, so that a
// capture is named whatever its first bytes hold and text that begins with
// the sync byte is not. File and pipe alike.
#include <gmock/gmock.h>

#include "tests/cli/cli_fixture.h"

namespace varkel::test {
namespace {

using namespace std::string_literals;
using ::testing::StartsWith;

// Two packets of `header` and 184 payload bytes, so that the next sync
// byte is where it belongs.
std::string TwoPackets(const std::string& header) {
  const std::string packet = header + std::string(184, 'x');
  return packet + packet + "\n";
}

TEST_F(CliTest, TransportStreamsAreNamedWhereverTheirBytesBreakALine) {
  const struct {
    const char* name;
    std::string head;
    const char* file;
  } cases[] = {
      {"a line break as the second byte", TwoPackets("\x47\x0a\x11\x10"s), "an MPEG-TS file"},
      {"a line break in the PID's low byte", TwoPackets("\x47\x40\x0a\x10"s), "an MPEG-TS file"},
      {"a line break in an M2TS time stamp", "\x0a\xbf\x46\x22"s + TwoPackets("\x47\x40\x11\x10"s).substr(0, 188) +
                                                 "\x0a\xbf\x46\x22"s + TwoPackets("\x47\x40\x11\x10"s).substr(0, 188),
       "an MPEG-TS (M2TS) file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("in.bin"), c.head);
    const Outcome file = Varkel("run -i in.bin -o out.y4m VarkelReduceBy2");
    EXPECT_EQ(file.status, 2);
    EXPECT_THAT(file.err, StartsWith("varkel: in.bin is "s + c.file + ", and varkel reads only y4m"));
    const Outcome pipe = Varkel("run -o out.y4m VarkelReduceBy2", "in.bin");
    EXPECT_EQ(pipe.status, 2);
    EXPECT_THAT(pipe.err, StartsWith("varkel: standard input is "s + c.file + ", and varkel reads only y4m"));
    EXPECT_EQ(Files(), std::vector<std::string>{"in.bin"}) << "output left behind";
  }
}

// Each header has the sync byte where the next packet's belongs too, and
// fails one flag check alone: without that check it would pass for a
// transport stream.
TEST_F(CliTest, ASyncByteWithFlagsNoPacketHasIsNoTransportStream) {
  const struct {
    const char* name;
    std::string header;
    const char* shown;  // the header as the message quotes it
  } cases[] = {
      {"the transport error bit", "\x47\xc0\x11\x10"s, "G\\xc0\\x11\\x10"},
      {"scrambled", "\x47\x40\x11\xd0"s, "G@\\x11\\xd0"},
      {"neither payload nor adaptation field: a control character", "\x47\x40\x11\x05"s, "G@\\x11\\x05"},
      {"neither payload nor adaptation field: a tab", "\x47\x40\x11\x09"s, "G@\\x11\\x09"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("in.bin"), TwoPackets(c.header));
    const std::string said =
        "varkel: y4m: not a y4m stream: it begins with \""s + c.shown + std::string(36, 'x') + "...\"\n";
    const Outcome file = Varkel("run -i in.bin -o out.y4m VarkelReduceBy2");
    EXPECT_EQ(file.status, 1);
    EXPECT_EQ(file.err, said);
    const Outcome pipe = Varkel("run -o out.y4m VarkelReduceBy2", "in.bin");
    EXPECT_EQ(pipe.status, 1);
    EXPECT_EQ(pipe.err, said);
  }
}

}  // namespace
}  // namespace varkel::test
