// Arbitrary bytes as typed keys. The decoder must give only key codes the console knows, at
// most one per byte, and the same keys however the bytes are split into reads; a decoder that
// was finished starts afresh.
//
// The same input also picks, byte by byte, a sequence of typed keys from the table of what a
// terminal sends (escape sequences, control bytes, UTF-8 characters, plain ASCII); decoding
// the bytes of that sequence must give exactly its keys.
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

struct Typed {
  const char* bytes;
  int keys[2];  // kNone-terminated: what the decoder must give for these bytes
};

// What a terminal sends for keys, and what each must decode to.
constexpr Typed kTyped[] = {
    {"\x1b[A", {key::kUp}},
    {"\x1b[B", {key::kDown}},
    {"\x1b[C", {key::kRight}},
    {"\x1b[D", {key::kLeft}},
    {"\x1b[H", {key::kHome}},
    {"\x1b[1~", {key::kHome}},
    {"\x1bOH", {key::kHome}},
    {"\x1b[F", {key::kEnd}},
    {"\x1b[4~", {key::kEnd}},
    {"\x1bOF", {key::kEnd}},
    {"\x1b[2~", {key::kIns}},
    {"\x1b[3~", {key::kDel}},
    {"\x1b[5~", {key::kPgUp}},
    {"\x1b[6~", {key::kPgDn}},
    {"\x1b[Z", {key::kShiftTab}},
    {"\x1b[1;5C", {key::kCtrlRight}},
    {"\x1b[1;5D", {key::kCtrlLeft}},
    {"\x1b[1;5H", {key::kCtrlHome}},
    {"\x1b[1;5F", {key::kCtrlEnd}},
    {"\x1bOP", {key::FunctionKey(1)}},
    {"\x1bOQ", {key::FunctionKey(2)}},
    {"\x1bOR", {key::FunctionKey(3)}},
    {"\x1bOS", {key::FunctionKey(4)}},
    {"\x1b[15~", {key::FunctionKey(5)}},
    {"\x1b[17~", {key::FunctionKey(6)}},
    {"\x1b[18~", {key::FunctionKey(7)}},
    {"\x1b[19~", {key::FunctionKey(8)}},
    {"\x1b[20~", {key::FunctionKey(9)}},
    {"\x1b[21~", {key::FunctionKey(10)}},
    {"\x1b[23~", {key::FunctionKey(11)}},
    {"\x1b[24~", {key::FunctionKey(12)}},
    {"\x1b[99~", {key::kIgnored}},
    {"\x1b[1;2A", {key::kIgnored}},
    {"\x1b[25~", {key::kIgnored}},
    {"\x1bOx", {key::kIgnored}},
    {"\x1b[1;5\x03", {key::kIgnored, key::kPgDn}},  // cut off by a control byte
    {"\x1bx", {key::kEsc, 'x'}},
    {"\r", {key::kEnter}},
    {"\n", {key::kEnter}},
    {"\t", {key::kTab}},
    {"\x7f", {key::kBackspace}},
    {"\x08", {key::kBackspace}},
    {"\x01", {1}},
    {"\x17", {key::kCtrlEnd}},
    {"\x1a", {26}},
    {"\x1c", {key::kIgnored}},
    {"\xc3\xbc", {129}},             // u with diaeresis
    {"\xc3\xa9", {130}},             // e with acute
    {"\xe2\x95\x94", {201}},         // double box corner
    {"\xce\xb1", {224}},             // alpha
    {"\xc2\xa0", {255}},             // no-break space
    {"\xe2\x82\xac", {key::kNone}},  // euro sign: not in the code page, dropped
    {"\xc3\x28", {'('}},             // broken character: dropped, the next byte counts
};
constexpr size_t kTypedCount = sizeof(kTyped) / sizeof(kTyped[0]);

// Builds the bytes of the typed sequence the input picks, and the keys they must give.
void TypedSequence(std::string_view in, std::string* bytes, std::vector<int>* keys) {
  for (unsigned char b : in) {
    if (b >= 0xA0) {
      const char c = static_cast<char>(' ' + (b - 0xA0) % 95);
      bytes->push_back(c);
      keys->push_back(c);
      continue;
    }
    const Typed& t = kTyped[b % kTypedCount];
    bytes->append(t.bytes);
    for (int k : t.keys) {
      if (k != key::kNone) keys->push_back(k);
    }
  }
  // A lone Esc typed last: the input's end makes it a key.
  if (!in.empty() && in.back() == '\x1b') {
    bytes->push_back('\x1b');
    keys->push_back(key::kEsc);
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

  {
    std::string typed;
    std::vector<int> want;
    TypedSequence(bytes, &typed, &want);
    const std::vector<int> got = kebo::console::DecodeKeys(typed);
    FUZZ_CHECK(got == want, "typed keys: " + Describe(got) + "/ expected: " + Describe(want));
  }
  return 0;
}
