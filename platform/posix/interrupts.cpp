// Signals: caught, recorded and turned into Interrupted where the program
// waits, and in the end the process ended as the signal would have.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace varkel::platform {

// The handler only records the signal and wakes threads that wait on a
// pipe, through a pipe of our own (the self-pipe trick): the thread the
// kernel picks for the signal may not be the one waiting.

namespace {

std::atomic<int> pending_signal{0};
int wake_read = -1, wake_write = -1;

// Every signal whose default ends the process and that does not report a
// fault of the program itself.
constexpr int kCaughtSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE, SIGQUIT,   SIGUSR1,
                                  SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

void OnSignal(int signal, siginfo_t* info, void*) {
  // Our own write to a pipe whose reader has gone raises SIGPIPE too, and
  // one past the file size limit SIGXFSZ; that write fails with EPIPE or
  // EFBIG, which the writer reports. Only such a signal sent by someone
  // else is an interrupt.
  if ((signal == SIGPIPE || signal == SIGXFSZ) && info != nullptr && info->si_code == SI_USER &&
      info->si_pid == ::getpid())
    return;
  const int saved = errno;
  int none = 0;
  pending_signal.compare_exchange_strong(none, signal);
  if (wake_write >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wake_write, &byte, 1);
  }
  errno = saved;
}

int SignalOf(Interrupt interrupt) {
  switch (interrupt) {
    case Interrupt::kInterrupt: return SIGINT;
    case Interrupt::kTerminate: return SIGTERM;
    case Interrupt::kHangUp: return SIGHUP;
    case Interrupt::kBrokenPipe: return SIGPIPE;
    case Interrupt::kOther: return pending_signal.load();
    case Interrupt::kNone: break;
  }
  return 0;
}

}  // namespace

void WaitFor(int fd, short events) {
  if (wake_read < 0) return;
  for (;;) {
    CheckInterrupt();
    pollfd fds[2] = {{fd, events, 0}, {wake_read, POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno != EINTR) Fail(errno);
    CheckInterrupt();
    if (ready > 0 && fds[0].revents != 0) return;
  }
}

void CatchInterrupts() {
  if (wake_read < 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) wake_read = fds[0], wake_write = fds[1];
  }
  struct sigaction action {};
  action.sa_sigaction = OnSignal;
  // No SA_RESTART: a blocking call returns EINTR, and its loop looks.
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (const int signal : kCaughtSignals) {
    // A signal ignored when we started stays ignored, as nohup and a
    // shell's background jobs expect.
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN)
      continue;
    ::sigaction(signal, &action, nullptr);
  }
}

Interrupt PendingInterrupt() {
  switch (pending_signal.load(std::memory_order_relaxed)) {
    case 0: return Interrupt::kNone;
    case SIGINT: return Interrupt::kInterrupt;
    case SIGTERM: return Interrupt::kTerminate;
    case SIGHUP: return Interrupt::kHangUp;
    case SIGPIPE: return Interrupt::kBrokenPipe;
    default: return Interrupt::kOther;
  }
}

std::string InterruptName(Interrupt interrupt) {
  const int signal = SignalOf(interrupt);
  if (signal == 0) return "no interrupt";
  const char* name = ::sigabbrev_np(signal);
  return name ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

void KeepInterruptsFromThisThread() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kCaughtSignals) sigaddset(&set, signal);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void EndProcessAs(Interrupt interrupt) {
  const int signal = SignalOf(interrupt);
  std::fflush(nullptr);
  if (signal != 0) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
  }
  ::_exit(128 + signal);
}

}  // namespace varkel::platform
