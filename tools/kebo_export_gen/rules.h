// The rules the oracle applies: the conversion of text to code page 437, a reference's DOIs
// and key, when a reference names a work, and kebo's look-up of a reference in a list. Written
// from the rules' statement for the generator's own use; kebo-prep has its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kebo::gen {

// The longest value a table's CR field holds; longer ones are cut.
constexpr size_t kMaxWidth = 254;

// UTF-8 to code page 437: a character code page 437 has stays; otherwise its compatibility
// decomposition without combining marks when code page 437 has all of that; otherwise "?".
// Control characters become a blank; leading and trailing blanks go. The decompositions
// known here are those of the letters the generator writes (accented Latin letters); every
// other character without a code page 437 form becomes "?" (CJK, l-stroke, dashes).
std::string ToCp437(std::string_view utf8);

// What identifies a reference: its DOIs (lower-cased A-Z) and its key, when it has one.
struct RefId {
  std::vector<std::string> dois;
  bool has_key = false;
  std::string key;  // first part squashed, year, volume, page: lower case, '|' between
};

// The DOIs and key of a converted reference.
RefId Identify(std::string_view converted);
// The DOIs and key of a converted Scopus reference: the DOIs as above; the key, when all
// three exist, the surname (the text before the first comma less a last word of initials such
// as "V.R." or "W.-K.", squashed), the digits of the first "(dddd)" and the page (a letter and
// digits after the first "pp." or "p." that starts a word). Keys of the two forms never meet:
// a Scopus key starts with "scopus|".
RefId IdentifyScopus(std::string_view converted);
// Whether `ref` names the work identified by `work`: a shared DOI, or equal keys when not
// both have DOIs.
bool Names(const RefId& work, const RefId& ref);

// A value as the tables store it: cut to kMaxWidth bytes.
std::string Stored(std::string_view converted);
// Lower-cases A-Z only, as kebo does.
std::string LowerAZ(std::string_view s);

// A list as kebo looks references up in it: the stored values, lower-cased.
class LookupList {
 public:
  void Add(std::string_view stored);
  void Seal();  // sorts; call before Finds
  // Whether some entry begins with the reference (stored, trailing blanks removed, lower-cased).
  bool Finds(std::string_view stored_ref) const;
  // Distinct values once lower-cased: the list's number of records.
  size_t Distinct() const;

 private:
  std::vector<std::string> entries_;
};

}  // namespace kebo::gen
