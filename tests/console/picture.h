// Golden-screen helpers: a screen as a literal picture of its characters (UTF-8) and, where
// colours matter, a second picture with one letter per cell:
//   '.' standard W/N, 'f' field N/W, 'r' alert W+/R, 'b' selected choice W+/B.
#pragma once

#include <string>

#include "console/screen.h"

namespace kebo::console::testing {

inline std::string Picture(const Screen& screen) {
  std::string out;
  for (int row = 0; row < screen.rows(); ++row) {
    out += Cp437ToUtf8(screen.RowBytes(row));
    out += '\n';
  }
  return out;
}

inline char ColorLetter(Color color) {
  switch (color) {
    case Color::kStandard:
      return '.';
    case Color::kEnhanced:
      return 'f';
    case Color::kAlert:
      return 'r';
    case Color::kAlertSelected:
      return 'b';
  }
  return '?';
}

inline std::string ColorPicture(const Screen& screen) {
  std::string out;
  for (int row = 0; row < screen.rows(); ++row) {
    for (int col = 0; col < screen.cols(); ++col) out += ColorLetter(screen.at(row, col).color);
    out += '\n';
  }
  return out;
}

// One row's characters as UTF-8.
inline std::string RowText(const Screen& screen, int row) {
  return Cp437ToUtf8(screen.RowBytes(row));
}

}  // namespace kebo::console::testing
