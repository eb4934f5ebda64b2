#pragma once
// Tests' way to make the envelope buffer's growth fail.
#include "report/link_seams.h"

namespace halden {

// Stands in for realloc when the envelope buffer grows; null restores realloc.
using EnvelopeRealloc = link_seams::EnvelopeRealloc;
void SetEnvelopeReallocForTest(EnvelopeRealloc fn);

}  // namespace halden
