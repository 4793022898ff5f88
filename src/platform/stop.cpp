// The stop requests. Handlers touch one sig_atomic_t only, which is async-signal-safe.
#include "platform/stop.h"

#include <signal.h>
#include <unistd.h>

namespace platform {

namespace {

volatile sig_atomic_t g_request = 0;

constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGINT};
// What each signal did before (the default, or the terminal's handler that gives the screen
// back before the process ends).
struct sigaction g_previous[3];

void OnStopSignal(int signal_number) {
  if (g_request != 0 && g_request != kStopTimeout) {
    // Asked twice: the run did not reach a safe point soon enough for the sender. The signal
    // does what it did before, once this handler returns.
    for (int i = 0; i < 3; ++i) {
      if (kStopSignals[i] == signal_number) sigaction(signal_number, &g_previous[i], nullptr);
    }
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
  for (int i = 0; i < 3; ++i) {
    // An ignored signal stays ignored (nohup, a background job of a script).
    if (sigaction(kStopSignals[i], nullptr, &g_previous[i]) != 0) continue;
    if (g_previous[i].sa_handler == SIG_IGN) continue;
    Catch(kStopSignals[i], OnStopSignal);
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
