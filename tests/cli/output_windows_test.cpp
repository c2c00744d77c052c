// What a run killed part-way leaves behind on Windows: the old output as it
// was and no temporary beside it, since the temporary is marked for
// deletion until the run commits it.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/cli/cli_fixture.h"

namespace varkel::test {
namespace {

std::wstring Wide(const std::string& text) { return platform::Utf8Path(text).wstring(); }

bool HasTemporary(const std::vector<std::string>& files) {
  for (const std::string& name : files)
    if (name.find(".varkel-") != std::string::npos) return true;
  return false;
}

TEST_F(CliTest, KilledRunLeavesTheOldOutputAndNoTemporary) {
  WriteFile(Path("out.y4m"), "an older file");
  // Standard input a pipe that never ends: the run waits for frames.
  const std::wstring pipe_name = L"\\\\.\\pipe\\varkel-killed-" + std::to_wstring(::GetCurrentProcessId());
  HANDLE server = ::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 20,
                                     1 << 20, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE input = ::CreateFileW(pipe_name.c_str(), GENERIC_READ, 0, &inherit, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(input, INVALID_HANDLE_VALUE);
  const std::string frames = RandomY4m(3);
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(server, frames.data(), DWORD(frames.size()), &written, nullptr));

  std::wstring command = L"\"" + Wide(VARKEL_EXE) + L"\" run -o out.y4m VarkelReduceBy2";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, Wide(dir_).c_str(),
                               &startup, &process));
  ::CloseHandle(input);

  // Killed once it has started writing its temporary.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!HasTemporary(Files()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(HasTemporary(Files())) << "the run never started its output";
  ::TerminateProcess(process.hProcess, 9);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(server);

  EXPECT_EQ(ReadFile(Path("out.y4m")), "an older file");
  EXPECT_EQ(Files(), (std::vector<std::string>{"out.y4m"}));
}

// A named pipe given as the output is written as it is, not replaced.
TEST_F(CliTest, OutputToANamedPipe) {
  WriteFile(Path("in.y4m"), RandomY4m(3));
  ASSERT_EQ(Varkel("run -i in.y4m -o out.y4m VarkelReduceBy2").status, 0);
  const std::string pipe_name = "\\\\.\\pipe\\varkel-output-" + std::to_string(::GetCurrentProcessId());
  HANDLE server = ::CreateNamedPipeW(Wide(pipe_name).c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                     65536, 65536, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  std::string received;
  std::thread reader([&] {
    if (!::ConnectNamedPipe(server, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return;
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(server, buffer, sizeof buffer, &got, nullptr) && got > 0) received.append(buffer, got);
  });
  const Outcome run = Varkel("run -i in.y4m -o " + Quote(pipe_name) + " VarkelReduceBy2");
  reader.join();
  ::CloseHandle(server);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(received == ReadFile(Path("out.y4m"))) << received.size() << " bytes";
}

}  // namespace
}  // namespace varkel::test
