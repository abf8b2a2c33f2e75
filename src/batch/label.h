// The label kebo-batch types for a directory: the directory's own name, cut to the 10
// characters of kebo's label field.
#pragma once

#include <string>
#include <string_view>

namespace kebo::batch {

// Characters in a label.
inline constexpr size_t kLabelWidth = 10;

// The last component of `path` as written: trailing slashes are ignored, so "papers/smith/"
// gives "smith". Empty for "" and for "/" alone. "." and ".." come back as they are; the
// caller names those by the directory they resolve to.
std::string LastComponent(std::string_view path);

// The label for a directory named `name` (UTF-8): its first 10 characters that the label field
// can hold, as UTF-8. Typed keys are decoded as a terminal's, so a control character, ESC or
// DEL in a name would act as a key (Enter, Backspace, an escape sequence) rather than be
// stored; such characters, the one character whose code page 437 byte is the Backspace code,
// characters that code page 437 lacks and bytes that are not UTF-8 are left out before the
// name is cut. The result types exactly the label it shows.
std::string LabelFor(std::string_view name);

}  // namespace kebo::batch
