// The checks and the prompt that several installation commands share: the drive test of DRIVE
// and FREE (ready, known, enough space), and the diskette prompt of DISK and UNPACK.
#pragma once

#include <cstdint>

#include "engine/state.h"

namespace actions {

enum class DriveTest {
  kAccepted,
  kNotReady,
  kNotValid,
  kTooLittleSpace,
};

// The drive of `letter` ('A'..'Z') against `kilobytes` of required space. Exactly enough
// passes; the product is taken in 64 bits, so a huge figure never wraps into "enough".
DriveTest TestDrive(engine::State& state, char letter, int32_t kilobytes);

// Asks for diskette DiskNumber in the MessageSettings box until CheckFile is found in
// ProgramDir; always shown at least once, and cannot be cancelled. Each Enter first puts
// diskette DiskNumber of the installer's diskette set into its drive when the set has one.
void PromptForDisk(engine::State& state);

}  // namespace actions
