// The plain decoder of the implode stream: one bit at a time, written to be read beside the
// format's description rather than to be fast. The tests hold the fast decoder to it, and the
// decoder fuzz target asks it for a second opinion on every input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace archive::reference {

// Decodes one stream held whole in memory into `output` (cleared first), at most `max_output`
// bytes. Returns kOk or an entry of the codec's error table (implode.h): kBadHeader,
// kTruncated, kDistanceTooFar, or kWriteFailed once the output would pass `max_output`.
// Whatever decoded before an error stays in `output`.
int Explode(const uint8_t* stream, size_t size, std::vector<uint8_t>& output,
            size_t max_output = SIZE_MAX);

}  // namespace archive::reference
