// Code page 437 <-> Unicode. The screen holds code page 437 bytes; terminals and the scripted
// dump speak UTF-8. Every byte has a display glyph (0x00 shows as a blank, 0x01-0x1F as the
// classic symbols, 0x7F as a house), but only printable characters decode back to a byte:
// the symbols at 0x01-0x1F share their bytes with the control keys and never come from text.
#pragma once

#include <string>
#include <string_view>

namespace kebo {

// The display code point of a code page 437 byte.
char32_t Cp437ToUnicode(unsigned char byte);
// The code page 437 byte of a printable character (0x20-0xFF), or -1 when there is none.
int UnicodeToCp437(char32_t cp);

// Decodes one UTF-8 character at text[*pos] and advances *pos past it. Returns false for bytes
// that are not well-formed UTF-8 (overlong forms, surrogates, values past U+10FFFF, a missing
// continuation); *pos then moves past the offending lead byte and any continuation bytes that
// followed it, so decoding can go on.
bool DecodeUtf8(std::string_view text, size_t* pos, char32_t* cp);
// Appends the UTF-8 form of a code point.
void AppendUtf8(char32_t cp, std::string* out);

// Code page 437 <-> UTF-8.
std::string Cp437ToUtf8(std::string_view bytes);
// Decodes one UTF-8 character starting at text[*pos], advancing *pos; returns the code page 437
// byte, or -1 when the character has no code page 437 form (or the bytes are not valid UTF-8).
int Utf8ToCp437(std::string_view text, size_t* pos);

}  // namespace kebo
