// Arbitrary bytes as typed keys. The decoder must give only key codes the console knows, at
// most one per byte, and the same keys however the bytes are split into reads; a decoder that
// was finished starts afresh.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/key_decoder.h"
#include "console/keys.h"
#include "fuzz/fuzz_util.h"

namespace {

namespace key = kebo::console::key;
using kebo::console::KeyDecoder;

bool KnownKey(int code) {
  if (code >= 1 && code <= 255) return true;  // control keys, Esc, F1, characters
  if (code >= key::kF10 && code <= key::kF2) return true;
  switch (code) {
    case key::kF11:
    case key::kF12:
    case key::kShiftTab:
    case key::kIgnored:
      return true;
    default:
      return false;
  }
}

std::string Describe(const std::vector<int>& keys) {
  std::string out;
  for (int k : keys) out += std::to_string(k) + " ";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = kebo::fuzz::AsView(data, size);
  const std::vector<int> keys = kebo::console::DecodeKeys(bytes);
  FUZZ_CHECK(keys.size() <= size, "more keys than bytes");
  for (int k : keys) FUZZ_CHECK(KnownKey(k), "unknown key code " + std::to_string(k));

  // One byte per read, as a slow terminal delivers them.
  {
    KeyDecoder d;
    std::vector<int> got;
    for (char c : bytes) d.Feed(std::string_view(&c, 1), &got);
    d.Finish(&got);
    FUZZ_CHECK(got == keys, "byte by byte: " + Describe(got) + "/ whole: " + Describe(keys));
  }

  // Reads of varying sizes, the split points drawn from the input itself.
  {
    KeyDecoder d;
    std::vector<int> got;
    uint32_t x = 2166136261u;
    for (char c : bytes) x = (x ^ static_cast<uint8_t>(c)) * 16777619u;
    size_t at = 0;
    while (at < size) {
      x = x * 1103515245u + 12345u;
      const size_t n = std::min<size_t>(size - at, (x >> 16) % 7);
      d.Feed(bytes.substr(at, n), &got);
      at += n;
    }
    d.Finish(&got);
    FUZZ_CHECK(got == keys, "split reads: " + Describe(got) + "/ whole: " + Describe(keys));

    // Finished, the same decoder decodes the input again from the start.
    std::vector<int> again;
    d.Feed(bytes, &again);
    d.Finish(&again);
    FUZZ_CHECK(again == keys, "a finished decoder keeps state");
  }
  return 0;
}
