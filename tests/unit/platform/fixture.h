// Temporary host directories mapped as drives, for tests of the DOS layer.
#pragma once

#include "platform/dos.h"
#include "unit/common/temp_dir.h"

namespace platform_test {

using test_common::TempDir;

}  // namespace platform_test
