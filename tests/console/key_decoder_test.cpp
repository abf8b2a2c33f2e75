/*
 * Checks that a terminal's byte stream is turned into the right key codes. One table pairs input
 * bytes with the keys expected, and the tests run it through DecodeKeys in one go, then through a
 * KeyDecoder byte by byte and cut in two at each point. The decoder keeps an unfinished character
 * or sequence between calls of Feed, and Finish settles what is left, so it must come last.
 */
#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/keys.h"

namespace kebo::console {
namespace {

using Keys = std::vector<int>;

struct Case {
  const char* name;
  std::string bytes;
  Keys keys;
};

// Built on first use and then shared by both tests that walk the table.
const std::vector<Case>& Cases() {
  // Text is expected as code page 437 values: ü arrives as two UTF-8 bytes and gives 129. A lead
  // byte without its continuation is dropped alone, so "\xC3(" still yields the bracket. An
  // unknown sequence is used up to its final byte, leaving the "x" behind it as a key. The NUL
  // case gives its length of 3, as a plain literal would end at the first byte.
  static const std::vector<Case> cases = {
      // Text.
      {"ascii", "a Z~", {'a', ' ', 'Z', '~'}},
      {"u-umlaut", "ü", {129}},
      {"box and greek", "─ß", {0xC4, 0xE1}},
      {"nbsp", "\u00A0", {255}},
      {"house", "⌂", {127}},
      {"euro dropped", "a€b", {'a', 'b'}},
      {"emoji dropped", "😀x", {'x'}},
      {"control symbol dropped", "☺x", {'x'}},
      {"invalid utf-8 dropped", "\xFFx\xC3(\x80y", {'x', '(', 'y'}},
      {"cut-off character dropped", "x\xE2\x94", {'x'}},
      // Control bytes.
      {"cr and lf", "\r\n", {key::kEnter, key::kEnter}},
      {"tab", "\t", {key::kTab}},
      {"del and bs", "\x7F\x08", {key::kBackspace, key::kBackspace}},
      {"ctrl letters", "\x01\x03\x17\x1A", {1, 3, 23, 26}},
      {"other controls ignored",
       std::string("\x00\x1C\x1F", 3),
       {key::kIgnored, key::kIgnored, key::kIgnored}},
      // Escape sequences.
      {"up", "\x1b[A", {key::kUp}},
      {"down", "\x1b[B", {key::kDown}},
      {"right", "\x1b[C", {key::kRight}},
      {"left", "\x1b[D", {key::kLeft}},
      {"home H", "\x1b[H", {key::kHome}},
      {"home 1~", "\x1b[1~", {key::kHome}},
      {"home OH", "\x1bOH", {key::kHome}},
      {"end F", "\x1b[F", {key::kEnd}},
      {"end 4~", "\x1b[4~", {key::kEnd}},
      {"end OF", "\x1bOF", {key::kEnd}},
      {"ins", "\x1b[2~", {key::kIns}},
      {"del", "\x1b[3~", {key::kDel}},
      {"pgup", "\x1b[5~", {key::kPgUp}},
      {"pgdn", "\x1b[6~", {key::kPgDn}},
      {"shift tab", "\x1b[Z", {key::kShiftTab}},
      {"ctrl right", "\x1b[1;5C", {key::kCtrlRight}},
      {"ctrl left", "\x1b[1;5D", {key::kCtrlLeft}},
      {"ctrl home", "\x1b[1;5H", {key::kCtrlHome}},
      {"ctrl end", "\x1b[1;5F", {key::kCtrlEnd}},
      {"f1-f4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {key::kF1, key::kF2, -2, -3}},
      {"f5-f8", "\x1b[15~\x1b[17~\x1b[18~\x1b[19~", {-4, -5, -6, -7}},
      {"f9-f12", "\x1b[20~\x1b[21~\x1b[23~\x1b[24~", {-8, key::kF10, key::kF11, key::kF12}},
      // Unknown sequences are one ignored key each.
      {"unknown csi", "\x1b[99~x", {key::kIgnored, 'x'}},
      {"unknown final", "\x1b[1;2Cx", {key::kIgnored, 'x'}},
      {"unknown ss3", "\x1bOAx", {key::kIgnored, 'x'}},
      {"f13 unknown", "\x1b[25~", {key::kIgnored}},
      {"very long csi", "\x1b[" + std::string(100, '1') + "~x", {key::kIgnored, 'x'}},
      {"csi cut by control", "\x1b[1\ra", {key::kIgnored, key::kEnter, 'a'}},
      {"csi cut by esc", "\x1b[\x1b[A", {key::kIgnored, key::kUp}},
      // Any other ESC is Esc, and the next byte is its own key.
      {"esc letter",
       "\x1b"
       "c",
       {key::kEsc, 'c'}},
      {"esc esc", "\x1b\x1b", {key::kEsc, key::kEsc}},
      {"esc cr", "\x1b\r", {key::kEsc, key::kEnter}},
      {"esc umlaut", "\x1bü", {key::kEsc, 129}},
      // End of input completes what is pending.
      {"lone esc at end", "\x1b", {key::kEsc}},
      {"open csi at end", "\x1b[1;5", {key::kIgnored}},
      {"open ss3 at end", "\x1bO", {key::kIgnored}},
      {"empty", "", {}},
  };
  return cases;
}

TEST(KeyDecoderTest, DecodesEveryCase) {
  for (const Case& c : Cases()) EXPECT_EQ(DecodeKeys(c.bytes), c.keys) << c.name;
}

TEST(KeyDecoderTest, HowTheInputIsSplitDoesNotMatter) {
  for (const Case& c : Cases()) {
    // One byte at a time, and every split into two pieces.
    KeyDecoder bytewise;
    Keys keys;
    for (char b : c.bytes) bytewise.Feed(std::string_view(&b, 1), &keys);
    // Without Finish the cases that end in an open ESC or sequence would lack their last key.
    bytewise.Finish(&keys);
    EXPECT_EQ(keys, c.keys) << c.name << " byte by byte";
    // Cuts at 0 and at the full size give an empty first or second piece, which must change
    // nothing.
    for (size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      KeyDecoder split;
      Keys parts;
      split.Feed(std::string_view(c.bytes).substr(0, cut), &parts);
      split.Feed(std::string_view(c.bytes).substr(cut), &parts);
      split.Finish(&parts);
      EXPECT_EQ(parts, c.keys) << c.name << " cut at " << cut;
    }
  }
}

TEST(KeyDecoderTest, PendingSequenceWaitsForMoreInput) {
  KeyDecoder decoder;
  Keys keys;
  decoder.Feed("a\x1b", &keys);
  EXPECT_EQ(keys, Keys{'a'});  // the ESC may start a sequence
  decoder.Feed("[", &keys);
  EXPECT_EQ(keys, Keys{'a'});
  // This third byte completes ESC [ B, and the three bytes held over three calls come out as one
  // key.
  decoder.Feed("B", &keys);
  EXPECT_EQ(keys, (Keys{'a', key::kDown}));
  // The sequence is complete, so nothing is pending and Finish adds no key.
  decoder.Finish(&keys);
  EXPECT_EQ(keys, (Keys{'a', key::kDown}));
}

}  // namespace
}  // namespace kebo::console
