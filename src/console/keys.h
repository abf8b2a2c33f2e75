// Integer key codes as the console delivers them. A Ctrl+letter has the code of its control
// character (Ctrl+A = 1 ... Ctrl+Z = 26), and several navigation keys share those codes, so such
// a combination acts exactly as the key whose code it shares.
#pragma once

namespace kebo::console::key {

inline constexpr int kCtrlA = 1;
inline constexpr int kCtrlZ = 26;

inline constexpr int kHome = 1;       // Ctrl+A
inline constexpr int kCtrlRight = 2;  // Ctrl+B
inline constexpr int kPgDn = 3;       // Ctrl+C
inline constexpr int kRight = 4;      // Ctrl+D
inline constexpr int kUp = 5;         // Ctrl+E
inline constexpr int kEnd = 6;        // Ctrl+F
inline constexpr int kDel = 7;        // Ctrl+G
inline constexpr int kBackspace = 8;  // Ctrl+H
inline constexpr int kTab = 9;        // Ctrl+I
inline constexpr int kEnter = 13;     // Ctrl+M
inline constexpr int kPgUp = 18;      // Ctrl+R
inline constexpr int kLeft = 19;      // Ctrl+S
inline constexpr int kCtrlT = 20;
inline constexpr int kCtrlU = 21;
inline constexpr int kIns = 22;      // Ctrl+V
inline constexpr int kCtrlEnd = 23;  // Ctrl+W
inline constexpr int kDown = 24;     // Ctrl+X
inline constexpr int kCtrlY = 25;
inline constexpr int kCtrlLeft = 26;  // Ctrl+Z
inline constexpr int kEsc = 27;
inline constexpr int kF1 = 28;
inline constexpr int kCtrlHome = 29;
inline constexpr int kCtrlBackspace = 127;
inline constexpr int kShiftTab = 271;
// F2 .. F10 are -1 .. -9; F11 and F12 are -40 and -41.
inline constexpr int kF2 = -1;
inline constexpr int kF10 = -9;
inline constexpr int kF11 = -40;
inline constexpr int kF12 = -41;
// Alt+letter: 256 + the letter's position in this table of the keyboard's letter rows.
inline constexpr int kAltC = 302;
// A left mouse click; its cell is available from the console that delivered it.
inline constexpr int kMouseLeft = 1002;
// A key that means nothing to the program (an unknown escape sequence, Ctrl+\, a function key
// past F12): it counts as a key press, so it ends a wait for any key, and every form ignores it.
inline constexpr int kIgnored = 1001;
// No key (a poll that found nothing).
inline constexpr int kNone = 0;

// F1 .. F12 by number (1 to 12); 0 for any other number.
inline constexpr int FunctionKey(int n) {
  if (n == 1) return kF1;
  if (n >= 2 && n <= 10) return 1 - n;
  if (n == 11) return kF11;
  if (n == 12) return kF12;
  return kNone;
}

// Alt+letter (either case) by the letter's place on the keyboard's letter rows
// (Q W E R T Y U I O P from 16, A S D F G H J K L from 30, Z X C V B N M from 44); 0 for a byte
// that is not a letter.
inline constexpr int AltKey(char letter) {
  constexpr char kRows[] = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm";
  if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
  if (letter < 'a' || letter > 'z') return kNone;
  for (int i = 0; i < static_cast<int>(sizeof(kRows)) - 1; ++i) {
    if (kRows[i] == letter) return 256 + 16 + i;
  }
  return kNone;
}
static_assert(AltKey('c') == kAltC && AltKey('C') == kAltC);

// Character keys are the code page 437 byte values 32 to 255.
inline constexpr bool IsCharacter(int code) { return code >= 32 && code <= 255; }

}  // namespace kebo::console::key
