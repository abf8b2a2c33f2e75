#include "batch/label.h"

#include "base/cp437.h"

namespace kebo::batch {

std::string LastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string LabelFor(std::string_view name) {
  // Code page 437 puts its house glyph on 0x7F, which the key decoder reads as Backspace.
  constexpr int kBackspaceByte = 0x7F;
  std::string label;
  size_t kept = 0;
  size_t pos = 0;
  while (pos < name.size() && kept < kLabelWidth) {
    const int byte = Utf8ToCp437(name, &pos);
    if (byte < 0x20 || byte == kBackspaceByte) continue;
    AppendUtf8(Cp437ToUnicode(static_cast<unsigned char>(byte)), &label);
    ++kept;
  }
  return label;
}

}  // namespace kebo::batch
