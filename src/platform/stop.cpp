// The stop requests. Handlers touch one sig_atomic_t only, which is async-signal-safe.
#include "platform/stop.h"

#include <signal.h>
#include <unistd.h>

#include <initializer_list>

namespace platform {

namespace {

volatile sig_atomic_t g_request = 0;

void OnStopSignal(int signal_number) {
  if (g_request != 0 && g_request != kStopTimeout) {
    // Asked twice: the run did not reach a safe point soon enough for the sender.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
    return;
  }
  if (g_request == 0) g_request = signal_number;
}

void OnTimeLimit(int) {
  if (g_request == 0) g_request = kStopTimeout;
}

void Catch(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Restarted, so a host call that the signal interrupts is no failure of a DOS operation.
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

void CatchStopSignals() {
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    // An ignored signal stays ignored (nohup, a background job of a script).
    struct sigaction old {};
    if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    Catch(signal_number, OnStopSignal);
  }
}

void StartTimeLimit(unsigned seconds) {
  Catch(SIGALRM, OnTimeLimit);
  alarm(seconds);
}

int StopRequest() {
  return g_request;
}

}  // namespace platform
