/*
 * Decodes key bytes one at a time with a small state machine. Byte acts on the current state:
 * Ground handles a byte that starts something new, while escape sequences and UTF-8 characters are
 * collected until complete and then looked up. The partial text stays in the decoder between Feed
 * calls, so a lone ESC yields its key only when the next byte or Finish shows that no sequence
 * follows.
 */
#include "console/key_decoder.h"

#include "base/cp437.h"
#include "console/keys.h"
#include "console/screen.h"

namespace kebo::console {
namespace {

constexpr unsigned char kEscByte = 0x1B;

// The length of a UTF-8 form from its lead byte, or 0 for a byte that cannot start one.
size_t Utf8Length(unsigned char lead) {
  // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 and above would pass U+10FFFF, so they
  // are refused along with continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes, std::vector<int>* keys) {
  for (char c : bytes) Byte(static_cast<unsigned char>(c), keys);
}

void KeyDecoder::Finish(std::vector<int>* keys) {
  switch (state_) {
    case State::kEscape:
      keys->push_back(key::kEsc);
      break;
    case State::kCsi:
    case State::kSs3:
      keys->push_back(key::kIgnored);
      break;
    case State::kUtf8:
    case State::kGround:
      break;
  }
  state_ = State::kGround;
  params_.clear();
  overlong_ = false;
  utf8_.clear();
}

void KeyDecoder::Ground(unsigned char b, std::vector<int>* keys) {
  // These come before the ranges below, which would otherwise pass LF through as 10 and DEL as
  // 127, the code of kCtrlBackspace.
  switch (b) {
    case kEscByte:
      state_ = State::kEscape;
      return;
    case '\r':
    case '\n':
      keys->push_back(key::kEnter);
      return;
    case '\t':
      keys->push_back(key::kTab);
      return;
    case 0x08:
    case 0x7F:
      keys->push_back(key::kBackspace);
      return;
    default:
      break;
  }
  if (b >= 1 && b <= 26) {
    keys->push_back(b);
  } else if (b < 0x20) {
    // Passed through unchanged, NUL would read as kNone, 28 as kF1 and 29 as kCtrlHome.
    keys->push_back(key::kIgnored);
  } else if (b < 0x80) {
    keys->push_back(b);
  } else if (const size_t length = Utf8Length(b); length != 0) {
    utf8_.assign(1, static_cast<char>(b));
    utf8_need_ = length;
    state_ = State::kUtf8;
  }
  // Any other byte of 0x80 and above cannot start a character: dropped.
}

int KeyDecoder::CsiKey(unsigned char final_byte) const {
  if (overlong_) return key::kIgnored;
  if (params_.empty()) {
    switch (final_byte) {
      case 'A':
        return key::kUp;
      case 'B':
        return key::kDown;
      case 'C':
        return key::kRight;
      case 'D':
        return key::kLeft;
      case 'H':
        return key::kHome;
      case 'F':
        return key::kEnd;
      case 'Z':
        return key::kShiftTab;
      default:
        return key::kIgnored;
    }
  }
  // The text must match exactly: "1;2" with C falls through to the test for ~ and is ignored.
  if (params_ == "1;5") {
    switch (final_byte) {
      case 'C':
        return key::kCtrlRight;
      case 'D':
        return key::kCtrlLeft;
      case 'H':
        return key::kCtrlHome;
      case 'F':
        return key::kCtrlEnd;
      default:
        return key::kIgnored;
    }
  }
  if (final_byte != '~') return key::kIgnored;
  struct Tilde {
    const char* params;
    int key;
  };
  static constexpr Tilde kTilde[] = {
      {"1", key::kHome},
      {"2", key::kIns},
      {"3", key::kDel},
      {"4", key::kEnd},
      {"5", key::kPgUp},
      {"6", key::kPgDn},
      {"15", key::FunctionKey(5)},
      {"17", key::FunctionKey(6)},
      {"18", key::FunctionKey(7)},
      {"19", key::FunctionKey(8)},
      {"20", key::FunctionKey(9)},
      {"21", key::FunctionKey(10)},
      {"23", key::FunctionKey(11)},
      {"24", key::FunctionKey(12)},
  };
  // ESC [ 1 5 ~ arrives here with "15" and gives FunctionKey(5), which is -4.
  for (const Tilde& t : kTilde) {
    if (params_ == t.params) return t.key;
  }
  return key::kIgnored;
}

void KeyDecoder::Byte(unsigned char b, std::vector<int>* keys) {
  switch (state_) {
    case State::kGround:
      Ground(b, keys);
      return;

    case State::kEscape:
      if (b == '[' || b == 'O') {
        state_ = b == '[' ? State::kCsi : State::kSs3;
        // A finished sequence leaves its text behind, so it is cleared here before the next one
        // collects.
        params_.clear();
        overlong_ = false;
        return;
      }
      keys->push_back(key::kEsc);
      // Set before Ground, which may itself start a new state: ESC ESC [ A gives Esc, then Up.
      state_ = State::kGround;
      Ground(b, keys);
      return;

    case State::kCsi:
    case State::kSs3:
      if (b >= 0x20 && b <= 0x3F) {
        // Parameter and intermediate bytes.
        if (params_.size() < kMaxParams) {
          params_.push_back(static_cast<char>(b));
        } else {
          // Further bytes are only noted, which bounds the memory; the sequence is still read to
          // its final byte and gives one key.
          overlong_ = true;
        }
        return;
      }
      // The final byte ends the sequence and exactly one key is pushed, kIgnored unless a known
      // one is found.
      if (b >= 0x40 && b <= 0x7E) {
        int code = key::kIgnored;
        if (state_ == State::kCsi) {
          code = CsiKey(b);
        } else if (params_.empty() && !overlong_) {
          switch (b) {
            case 'P':
              code = key::FunctionKey(1);
              break;
            case 'Q':
              code = key::FunctionKey(2);
              break;
            case 'R':
              code = key::FunctionKey(3);
              break;
            case 'S':
              code = key::FunctionKey(4);
              break;
            case 'H':
              code = key::kHome;
              break;
            case 'F':
              code = key::kEnd;
              break;
            default:
              break;
          }
        }
        keys->push_back(code);
        state_ = State::kGround;
        return;
      }
      // A control byte (or DEL, or a byte of 0x80 and above) cuts the sequence off: it was
      // an unknown key, and the byte is read on its own.
      keys->push_back(key::kIgnored);
      state_ = State::kGround;
      Ground(b, keys);
      return;

    case State::kUtf8:
      // 0xC3 followed by a plain "a" gives only the key 97.
      if ((b & 0xC0) != 0x80) {
        // The character broke off: drop it and read this byte afresh.
        state_ = State::kGround;
        Ground(b, keys);
        return;
      }
      utf8_.push_back(static_cast<char>(b));
      if (utf8_.size() == utf8_need_) {
        state_ = State::kGround;
        size_t pos = 0;
        // Only the lead byte and the continuation bits have been checked so far; a negative result
        // means no key. The bytes 0xC3 0xA9 (é) give 130.
        const int byte = Utf8ToCp437(utf8_, &pos);
        if (byte >= 0) keys->push_back(byte);
      }
      return;
  }
}

std::vector<int> DecodeKeys(std::string_view bytes) {
  KeyDecoder decoder;
  std::vector<int> keys;
  decoder.Feed(bytes, &keys);
  decoder.Finish(&keys);
  return keys;
}

}  // namespace kebo::console
