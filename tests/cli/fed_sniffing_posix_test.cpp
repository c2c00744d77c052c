// A transport stream fed through a pipe a few bytes at a time, its first
// line break at its second byte: named as the same file is, however the
// pipe hands its bytes over.
#include <gmock/gmock.h>

#include "tests/cli/cli_fixture.h"
#include "tests/cli/feeding_posix.h"

namespace varkel::test {
namespace {

using namespace std::string_literals;

TEST_F(CliTest, ATransportStreamFedInPiecesIsNamedAsItsFileIs) {
  const std::string packet = "\x47\x0a\x11\x10"s + std::string(184, 'x');
  const std::string stream = packet + packet;
  const std::string err = dir_ + ".err";
  Feeding run(dir_, {"run", "-o", "out.y4m", "VarkelReduceBy2"}, err);
  // The first line whole, and the run waiting for more.
  run.Feed(stream.substr(0, 2));
  ASSERT_TRUE(run.WaitUntilIdle()) << "the run never took the first bytes";
  run.Feed(stream.substr(2));
  run.CloseFeed();
  const int status = run.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "wait status " << status;
  EXPECT_THAT(ReadFile(err), ::testing::StartsWith("varkel: standard input is an MPEG-TS file"));
  std::filesystem::remove(err);
}

}  // namespace
}  // namespace varkel::test
