#include "seams/envelope_writer.h"

namespace halden {

void SetEnvelopeReallocForTest(EnvelopeRealloc fn) { link_seams::envelope_realloc.store(fn); }

}  // namespace halden
