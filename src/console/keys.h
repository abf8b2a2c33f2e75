// Integer key codes as the console delivers them. A Ctrl+letter has the code of its control
// character (Ctrl+A = 1 ... Ctrl+Z = 26), and several navigation keys share those codes, so such
// a combination acts exactly as the key whose code it shares.
#pragma once

namespace kebo::console::key {

inline constexpr int kCtrlA = 1;
inline constexpr int kCtrlZ = 26;

inline constexpr int kHome = 1;         // Ctrl+A
inline constexpr int kCtrlRight = 2;    // Ctrl+B
inline constexpr int kPgDn = 3;         // Ctrl+C
inline constexpr int kRight = 4;        // Ctrl+D
inline constexpr int kUp = 5;           // Ctrl+E
inline constexpr int kEnd = 6;          // Ctrl+F
inline constexpr int kDel = 7;          // Ctrl+G
inline constexpr int kBackspace = 8;    // Ctrl+H
inline constexpr int kTab = 9;          // Ctrl+I
inline constexpr int kEnter = 13;       // Ctrl+M
inline constexpr int kPgUp = 18;        // Ctrl+R
inline constexpr int kLeft = 19;        // Ctrl+S
inline constexpr int kCtrlT = 20;
inline constexpr int kCtrlU = 21;
inline constexpr int kIns = 22;         // Ctrl+V
inline constexpr int kCtrlEnd = 23;     // Ctrl+W
inline constexpr int kDown = 24;        // Ctrl+X
inline constexpr int kCtrlY = 25;
inline constexpr int kCtrlLeft = 26;    // Ctrl+Z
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
// No key (a poll that found nothing).
inline constexpr int kNone = 0;

// Character keys are the code page 437 byte values 32 to 255.
inline constexpr bool IsCharacter(int code) { return code >= 32 && code <= 255; }

}  // namespace kebo::console::key
