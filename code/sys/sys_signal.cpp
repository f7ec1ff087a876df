// Fatal and termination signals. A crash signal shuts client and server down once (through
// sys_hooks.shutdownOnSignal) and exits with 128 + its number; termination (SIGTERM, or an
// interrupt from the terminal: Ctrl-C stops a dedicated server the same way) asks the main
// loop for the orderly quit and exits 0. A second signal during either exits at once.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "sys/sys.h"

namespace {

volatile sig_atomic_t inSignal = 0;
volatile sig_atomic_t terminationRequested = 0;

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
  for (int sig : {SIGILL, SIGFPE, SIGSEGV, SIGTERM, SIGINT}) {
    sigaction(sig, &action, nullptr);
  }
}

void Sys_OnSignal(int sig) {
  if (inSignal) {
    WriteSignalMessage("DOUBLE SIGNAL FAULT: Received signal %d, exiting...\n", sig);
    _exit(128 + sig);
  }
  inSignal = 1;
  WriteSignalMessage("Received signal %d, exiting...\n", sig);
  if (sig == SIGTERM || sig == SIGINT) {
    // The main loop checks this between frames and shuts down in the normal context.
    terminationRequested = 1;
    return;
  }
  ShutDownOnSignal();
  _exit(128 + sig);
}

bool Sys_TerminationRequested() { return terminationRequested != 0; }

void Sys_FinishTermination() {
  ShutDownOnSignal();
  Sys_ExitProcess(0);
}
