// The tagged reader (plain-text exports) on arbitrary bytes; what is checked is told in
// prep_fuzz_util.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/prep_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return kebo::fuzz::FuzzReader(kebo::prep::InputKind::kTagged, data, size);
}
