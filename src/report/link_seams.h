#pragma once
// A hook that the product defines null and never sets: a unit of
// testing/seams, linked only into test programs, sets it, so no test code
// ships. Included by report/envelope_writer.cpp and that unit only.
#include <atomic>
#include <cstddef>

namespace halden::link_seams {

// Grows the envelope buffer in place of realloc, so that a test can make
// growth fail (report/envelope_writer.cpp).
using EnvelopeRealloc = void* (*)(void* block, std::size_t bytes);
extern std::atomic<EnvelopeRealloc> envelope_realloc;

}  // namespace halden::link_seams
