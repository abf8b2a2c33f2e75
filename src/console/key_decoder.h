// Turns the bytes a terminal sends for typed keys (UTF-8 text, control bytes, xterm escape
// sequences) into the console's key codes. Pure: bytes in, key codes out, no I/O, so the
// scripted back end and tests (and fuzzers) share it.
//
// - A character that code page 437 holds becomes its byte's code; one it lacks, and bytes that
//   are not well-formed UTF-8, are dropped.
// - CR and LF are Enter, TAB is Tab, DEL and BS are Backspace, the other bytes 1 to 26 are the
//   Ctrl+letter codes; NUL and 28 to 31 are keys the program ignores (key::kIgnored).
// - ESC "[" and ESC "O" start a sequence: the known ones give their key, any other complete
//   sequence gives key::kIgnored once. A sequence cut off by a control byte gives kIgnored and
//   the control byte counts on its own. Any other ESC is Esc, and the byte after it is a key of
//   its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kebo::console {

class KeyDecoder {
 public:
  // Decodes `bytes`, appending the keys they complete. A sequence or character that is still
  // incomplete at the end waits for the next call, so how the input is split does not matter.
  void Feed(std::string_view bytes, std::vector<int>* keys);
  // The input has ended: an ESC still waiting is Esc, an unfinished escape sequence is one
  // ignored key, an unfinished UTF-8 character is dropped.
  void Finish(std::vector<int>* keys);

 private:
  enum class State { kGround, kEscape, kCsi, kSs3, kUtf8 };

  void Byte(unsigned char b, std::vector<int>* keys);
  void Ground(unsigned char b, std::vector<int>* keys);
  int CsiKey(unsigned char final_byte) const;

  // Longest parameter text kept; longer sequences are unknown anyway.
  static constexpr size_t kMaxParams = 16;

  State state_ = State::kGround;
  std::string params_;     // parameter and intermediate bytes of the sequence so far
  bool overlong_ = false;  // the sequence outgrew kMaxParams
  std::string utf8_;       // bytes of the character so far
  size_t utf8_need_ = 0;   // its full length
};

// Feed + Finish over a whole input.
std::vector<int> DecodeKeys(std::string_view bytes);

}  // namespace kebo::console
