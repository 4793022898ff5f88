// Requests to end the run early: SIGTERM, SIGHUP and SIGINT, and the run's time limit. The
// handlers only record the request; the run polls it at safe points (between script lines and
// inside long line loops), so files are never left half written.
#pragma once

namespace platform {

// StopRequest's value when the time limit ran out rather than a signal arrived.
inline constexpr int kStopTimeout = -1;

// From now on SIGTERM, SIGHUP and SIGINT (those not ignored) are recorded instead of ending the
// process; a second one while the first is still pending is handled as before this call (the
// default ends the process at once).
void CatchStopSignals();
// After `seconds` (more than 0) of wall-clock time, StopRequest becomes kStopTimeout.
void StartTimeLimit(unsigned seconds);
// 0 while nothing asked to stop; else the signal number or kStopTimeout (the first request
// wins).
int StopRequest();

}  // namespace platform
