// The Scopus CSV reader on arbitrary bytes; what is checked is told in prep_fuzz_util.h. Its
// pieces are cut where the quotes say a row ends: cutting them small must change nothing.
#include <cstddef>
#include <cstdint>

#include "fuzz/prep_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return kebo::fuzz::FuzzReader(kebo::prep::InputKind::kScopus, data, size);
}
