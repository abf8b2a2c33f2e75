// OpenAlex work IDs: the forms they come in, and the one form the tables store.
//
// A work ID is `W` and a number; works and their references name it as a URL
// (`https://openalex.org/W2741809807`), users often as the bare `W2741809807`. kebo finds a
// list entry that begins with a reference, so the stored form must not let one ID begin
// another (`W123` would find `W1234`): every ID is stored as `W` and the number in exactly
// kWorkIdDigits digits, zero-padded (`W02741809807`). Equal widths make the form prefix-free
// and keep every stored ID the same length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kebo::prep {

// Digits of the number in the stored form, and so the largest number an ID may have.
constexpr int kWorkIdDigits = 11;
constexpr uint64_t kMaxWorkNumber = 99'999'999'999ull;
// Length of the stored form: `W` and the digits.
constexpr size_t kStoredWorkIdSize = 1 + kWorkIdDigits;

// Reads a work ID in any of its forms: `W123` or `w123`, `https://openalex.org/W123` (also
// `http://`, without the scheme, or with `works/` before the ID). Leading zeros of the number
// are allowed. False for anything else, or a number of 0 or above kMaxWorkNumber.
bool ParseWorkId(std::string_view text, uint64_t* number);

// The stored form of a work number: `W` and kWorkIdDigits digits.
std::string StoredWorkId(uint64_t number);
// Writes the stored form into `out`, which has room for kStoredWorkIdSize bytes.
void WriteStoredWorkId(uint64_t number, char* out);
// A work's key: its ID as OpenAlex writes it, `https://openalex.org/W` and the number without
// leading zeros, whichever form the input used (so that one work always has one key).
std::string WorkKey(uint64_t number);

}  // namespace kebo::prep
