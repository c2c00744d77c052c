// Console events: recorded, turned into Interrupted where the program
// waits, and in the end the process ended as Ctrl-C ends it.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/windows/internal.h"

namespace varkel::platform {

// The console runs the control handler on a thread of its own: it records
// the event and cancels the blocking read or write of the thread that
// caught interrupts, which then cleans up and ends the process.

namespace {

std::atomic<int> pending_interrupt{int(Interrupt::kNone)};
HANDLE io_thread = nullptr;

Interrupt InterruptOfEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return Interrupt::kInterrupt;
    case CTRL_CLOSE_EVENT:
      return Interrupt::kHangUp;
    default:
      return Interrupt::kTerminate;
  }
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  int none = int(Interrupt::kNone);
  pending_interrupt.compare_exchange_strong(none, int(InterruptOfEvent(event)));
  if (io_thread != nullptr) ::CancelSynchronousIo(io_thread);
  // After a close, logoff or shutdown event the system ends the process
  // as soon as this returns: wait here while the I/O thread cleans up and
  // ends it itself (the system allows a few seconds).
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) ::Sleep(10000);
  return TRUE;
}

}  // namespace

void CatchInterrupts() {
  if (io_thread == nullptr)
    ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &io_thread, 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

Interrupt PendingInterrupt() { return Interrupt(pending_interrupt.load(std::memory_order_relaxed)); }

std::string InterruptName(Interrupt interrupt) {
  switch (interrupt) {
    case Interrupt::kInterrupt: return "Ctrl-C";
    case Interrupt::kTerminate: return "logoff or shutdown";
    case Interrupt::kHangUp: return "console closed";
    case Interrupt::kBrokenPipe: return "broken pipe";
    case Interrupt::kOther:
    case Interrupt::kNone: break;
  }
  return "no interrupt";
}

// Console events arrive on a thread of their own, never on a worker.
void KeepInterruptsFromThisThread() {}

void EndProcessAs(Interrupt interrupt) {
  std::fflush(nullptr);
  // ExitProcess runs no exit handlers (and no destructors, with workers
  // perhaps still running): the console's code page goes back here.
  RestoreConsoleCodePage();
  // What a console program ended by Ctrl-C reports.
  constexpr UINT kControlCExit = 0xC000013A;
  ::ExitProcess(interrupt == Interrupt::kNone ? 1 : kControlCExit);
}

}  // namespace varkel::platform
