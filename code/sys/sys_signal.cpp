// Fatal and termination signals. A crash signal shuts client and server down once (through
// sys_hooks.shutdownOnSignal), writes out the console log still held in memory and exits
// with 128 + its number; termination (SIGTERM, SIGHUP, or an interrupt from the terminal:
// Ctrl-C stops a dedicated server the same way) asks the main loop for the orderly quit and
// exits 0. A second signal during either exits at once. Only async-signal-safe calls write
// from the handler.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "sys/sys.h"

namespace {

volatile sig_atomic_t inSignal = 0;
volatile sig_atomic_t terminationRequested = 0;

volatile int pendingLogFd = -1;
const char* volatile pendingLog = nullptr;
const volatile int* volatile pendingLogUsed = nullptr;

void WriteSignalMessage(const char* format, int sig) {
  char text[128];
  const int n = snprintf(text, sizeof(text), format, sig);
  if (n > 0) {
    ssize_t ignored = write(STDERR_FILENO, text, static_cast<size_t>(n));
    (void)ignored;
  }
}

void Handler(int sig) { Sys_OnSignal(sig); }

void ShutDownOnSignal() {
  if (sys_hooks.shutdownOnSignal) {
    sys_hooks.shutdownOnSignal();
  }
}

}  // namespace

void Sys_InstallSignalHandlers() {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = Handler;
  sigemptyset(&action.sa_mask);
  // The handler runs again for a second signal, so that it can exit at once.
  action.sa_flags = SA_NODEFER;
  for (int sig : {SIGILL, SIGFPE, SIGSEGV, SIGTERM, SIGINT, SIGHUP}) {
    sigaction(sig, &action, nullptr);
  }
}

void Sys_SetPendingLog(int fd, const char* bytes, const volatile int* used) {
  pendingLogFd = -1;
  pendingLog = bytes;
  pendingLogUsed = used;
  pendingLogFd = bytes && used ? fd : -1;
}

void Sys_WritePendingLog() {
  const int fd = pendingLogFd;
  const char* bytes = pendingLog;
  const volatile int* used = pendingLogUsed;
  if (fd < 0 || !bytes || !used) {
    return;
  }
  int left = *used;
  pendingLogFd = -1;  // once
  while (left > 0) {
    const ssize_t n = write(fd, bytes, static_cast<size_t>(left));
    if (n <= 0) {
      return;
    }
    bytes += n;
    left -= static_cast<int>(n);
  }
}

void Sys_OnSignal(int sig) {
  if (inSignal) {
    WriteSignalMessage("DOUBLE SIGNAL FAULT: Received signal %d, exiting...\n", sig);
    Sys_WritePendingLog();
    _exit(128 + sig);
  }
  inSignal = 1;
  WriteSignalMessage("Received signal %d, exiting...\n", sig);
  if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP) {
    // The main loop checks this between frames and shuts down in the normal context.
    terminationRequested = 1;
    return;
  }
  ShutDownOnSignal();
  Sys_WritePendingLog();
  _exit(128 + sig);
}

bool Sys_TerminationRequested() { return terminationRequested != 0; }

void Sys_FinishTermination() {
  ShutDownOnSignal();
  Sys_ExitProcess(0);
}
