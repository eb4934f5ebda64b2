#pragma once
// Tests' way to make the envelope buffer's growth fail
// (report/envelope_writer.cpp defines it beside the buffer).
#include <cstddef>

namespace halden {

// Stands in for realloc when the envelope buffer grows; null restores realloc.
using EnvelopeRealloc = void* (*)(void* block, std::size_t bytes);
void SetEnvelopeReallocForTest(EnvelopeRealloc fn);

}  // namespace halden
