/*
 * Turns UTF-8 text into code page 437, reads DOIs and a match key out of converted references, and
 * looks stored references up in a list. ToCp437 comes first: Identify and IdentifyScopus work on
 * converted text, and Names compares the RefIds they return. Separately, values cut by Stored go
 * into a LookupList, which has to be filled with Add and then sealed with Seal before Finds or
 * Distinct give meaningful answers.
 */
#include "rules.h"

#include <algorithm>
#include <cstdint>

#include "base/cp437.h"

namespace kebo::gen {

namespace {

// Latin letters U+00C0-U+017F that code page 437 lacks, with their decomposition less its
// marks (all of which code page 437 has). Letters without one (l-stroke, O-stroke, eth,
// thorn) are not here: they become "?".
struct Fold {
  char32_t cp;
  // Bytes already in code page 437, not UTF-8: \xFA is its middle dot, so U+013F becomes two
  // characters.
  const char* to;
};
const Fold kFolds[] = {
    {0x00C0, "A"},     {0x00C1, "A"}, {0x00C2, "A"},  {0x00C3, "A"},  {0x00C8, "E"},
    {0x00CA, "E"},     {0x00CB, "E"}, {0x00CC, "I"},  {0x00CD, "I"},  {0x00CE, "I"},
    {0x00CF, "I"},     {0x00D2, "O"}, {0x00D3, "O"},  {0x00D4, "O"},  {0x00D5, "O"},
    {0x00D9, "U"},     {0x00DA, "U"}, {0x00DB, "U"},  {0x00DD, "Y"},  {0x00E3, "a"},
    {0x00F5, "o"},     {0x00FD, "y"}, {0x0100, "A"},  {0x0101, "a"},  {0x0102, "A"},
    {0x0103, "a"},     {0x0104, "A"}, {0x0105, "a"},  {0x0106, "C"},  {0x0107, "c"},
    {0x0108, "C"},     {0x0109, "c"}, {0x010A, "C"},  {0x010B, "c"},  {0x010C, "C"},
    {0x010D, "c"},     {0x010E, "D"}, {0x010F, "d"},  {0x0112, "E"},  {0x0113, "e"},
    {0x0114, "E"},     {0x0115, "e"}, {0x0116, "E"},  {0x0117, "e"},  {0x0118, "E"},
    {0x0119, "e"},     {0x011A, "E"}, {0x011B, "e"},  {0x011C, "G"},  {0x011D, "g"},
    {0x011E, "G"},     {0x011F, "g"}, {0x0120, "G"},  {0x0121, "g"},  {0x0122, "G"},
    {0x0123, "g"},     {0x0124, "H"}, {0x0125, "h"},  {0x0128, "I"},  {0x0129, "i"},
    {0x012A, "I"},     {0x012B, "i"}, {0x012C, "I"},  {0x012D, "i"},  {0x012E, "I"},
    {0x012F, "i"},     {0x0130, "I"}, {0x0132, "IJ"}, {0x0133, "ij"}, {0x0134, "J"},
    {0x0135, "j"},     {0x0136, "K"}, {0x0137, "k"},  {0x0139, "L"},  {0x013A, "l"},
    {0x013B, "L"},     {0x013C, "l"}, {0x013D, "L"},  {0x013E, "l"},  {0x013F, "L\xFA"},
    {0x0140, "l\xFA"}, {0x0143, "N"}, {0x0144, "n"},  {0x0145, "N"},  {0x0146, "n"},
    {0x0147, "N"},     {0x0148, "n"}, {0x014C, "O"},  {0x014D, "o"},  {0x014E, "O"},
    {0x014F, "o"},     {0x0150, "O"}, {0x0151, "o"},  {0x0154, "R"},  {0x0155, "r"},
    {0x0156, "R"},     {0x0157, "r"}, {0x0158, "R"},  {0x0159, "r"},  {0x015A, "S"},
    {0x015B, "s"},     {0x015C, "S"}, {0x015D, "s"},  {0x015E, "S"},  {0x015F, "s"},
    {0x0160, "S"},     {0x0161, "s"}, {0x0162, "T"},  {0x0163, "t"},  {0x0164, "T"},
    {0x0165, "t"},     {0x0168, "U"}, {0x0169, "u"},  {0x016A, "U"},  {0x016B, "u"},
    {0x016C, "U"},     {0x016D, "u"}, {0x016E, "U"},  {0x016F, "u"},  {0x0170, "U"},
    {0x0171, "u"},     {0x0172, "U"}, {0x0173, "u"},  {0x0174, "W"},  {0x0175, "w"},
    {0x0176, "Y"},     {0x0177, "y"}, {0x0178, "Y"},  {0x0179, "Z"},  {0x017A, "z"},
    {0x017B, "Z"},     {0x017C, "z"}, {0x017D, "Z"},  {0x017E, "z"},  {0x017F, "s"},
};

bool IsBlank(char c) { return c == ' '; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// The loop advances only through DecodeUtf8, so that call has to move pos on malformed input too;
// each failure then yields one "?".
std::string ToCp437(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp = 0;
    if (!DecodeUtf8(utf8, &pos, &cp)) {
      out += '?';
      continue;
    }
    // Tested before the table look-up, so a TAB or a C1 control separates words as a blank instead
    // of reaching UnicodeToCp437.
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      out += ' ';
      continue;
    }
    int b = UnicodeToCp437(cp);
    if (b >= 0) {
      out += static_cast<char>(b);
      continue;
    }
    const Fold* f = std::find_if(std::begin(kFolds), std::end(kFolds),
                                 [&](const Fold& x) { return x.cp == cp; });
    out += f != std::end(kFolds) ? f->to : "?";
  }
  return std::string(Trim(out));
}

// "Smith-Lee J., 2001, RES POLICY, V30, P5, DOI 10.1/AB" gives the DOI "10.1/ab" and the key
// "smithleej|2001|v30|p5".
RefId Identify(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    // The end of the text counts as a comma, so the last part is kept and an empty text gives one
    // empty part.
    if (i == text.size() || text[i] == ',') {
      parts.push_back(Trim(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  RefId id;
  // DOIs: after the first "DOI " that begins a part, to the end of the reference.
  for (std::string_view p : parts) {
    if (StartsWith(p, "DOI ")) {
      // p points into text, so the difference of the pointers is its offset; 4 skips "DOI ".
      // Reading on in text rather than in p keeps commas that belong to a DOI or to a bracketed
      // list.
      std::string_view rest = Trim(text.substr(static_cast<size_t>(p.data() - text.data()) + 4));
      std::vector<std::string_view> items;
      if (!rest.empty() && rest.front() == '[') {
        rest.remove_prefix(1);
        size_t close = rest.find(']');
        if (close != std::string_view::npos) rest = rest.substr(0, close);
        size_t s = 0;
        for (size_t i = 0; i <= rest.size(); ++i) {
          if (i == rest.size() || rest[i] == ',') {
            items.push_back(rest.substr(s, i - s));
            s = i + 1;
          }
        }
      } else {
        items.push_back(rest);
      }
      for (std::string_view item : items) {
        // An item may repeat the label, as in "[DOI 10.1/A, DOI 10.1/B]", so the label is stripped
        // until none is left.
        item = Trim(item);
        while (StartsWith(item, "DOI ")) item = Trim(item.substr(4));
        if (!item.empty()) id.dois.push_back(LowerAZ(item));
      }
      break;
    }
  }
  // The key: first part squashed, a four-digit year, volume and page from the fourth part on.
  if (parts.size() >= 4) {
    std::string first;
    for (char c : parts[0])
      if (c != ' ' && c != '.' && c != '-' && c != '\'') first += c;
    std::string_view year = parts[1];
    bool is_year = year.size() == 4 && std::all_of(year.begin(), year.end(),
                                                   [](char c) { return c >= '0' && c <= '9'; });
    std::string_view volume, page;
    // Starts after the source name, so a journal such as "VACCINE" in the third part is not taken
    // for a volume. A lone "V" or "P" does not count, and the first match wins.
    for (size_t i = 3; i < parts.size(); ++i) {
      if (volume.empty() && parts[i].size() > 1 && parts[i][0] == 'V') volume = parts[i];
      if (page.empty() && parts[i].size() > 1 && parts[i][0] == 'P') page = parts[i];
    }
    if (!first.empty() && is_year && !volume.empty() && !page.empty()) {
      id.has_key = true;
      id.key =
          LowerAZ(first) + "|" + std::string(year) + "|" + LowerAZ(volume) + "|" + LowerAZ(page);
    }
  }
  return id;
}

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }
bool Letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// One capital, perhaps a small letter, a dot; groups of these, perhaps joined by hyphens.
bool Initials(std::string_view w) {
  if (w.empty()) return false;
  size_t i = 0;
  for (;;) {
    if (i >= w.size() || w[i] < 'A' || w[i] > 'Z') return false;
    ++i;
    if (i < w.size() && w[i] >= 'a' && w[i] <= 'z') ++i;
    if (i >= w.size() || w[i] != '.') return false;
    ++i;
    if (i == w.size()) return true;
    if (w[i] == '-') ++i;
  }
}

}  // namespace

// "Smith J.A., A title, Res. Policy, 30, pp. 105-120, (2001)" loses the initials "J.A." and gives
// the key "scopus|smith|2001|105": the page stops at the hyphen, and the year may stand anywhere
// in the text.
RefId IdentifyScopus(std::string_view text) {
  // The DOIs are read as for any reference; only the key differs.
  RefId id = Identify(text);
  // Identify may have built a comma-form key; left in place, it would survive when a piece of the
  // Scopus key is absent.
  id.has_key = false;
  id.key.clear();
  std::string_view author = Trim(text.substr(0, text.find(',')));
  const size_t blank = author.rfind(' ');
  const std::string_view last = blank == std::string_view::npos ? author : author.substr(blank + 1);
  if (Initials(last)) author = blank == std::string_view::npos ? "" : author.substr(0, blank);
  std::string surname;
  for (char c : author)
    if (c != ' ' && c != '.' && c != '-' && c != '\'') surname += c;
  std::string year;
  for (size_t i = 0; i + 5 < text.size() && year.empty(); ++i) {
    if (text[i] == '(' && text[i + 5] == ')' && Digit(text[i + 1]) && Digit(text[i + 2]) &&
        Digit(text[i + 3]) && Digit(text[i + 4]))
      year = std::string(text.substr(i + 1, 4));
  }
  std::string page;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != 'p') continue;
    // Bytes from 0x80 up include the accented letters of code page 437, so a "p" after one is
    // taken as inside a word. The cast is needed where char is signed.
    if (i > 0 && (Letter(text[i - 1]) || Digit(text[i - 1]) ||
                  static_cast<unsigned char>(text[i - 1]) >= 0x80))
      continue;
    size_t k = i + 1;
    if (k < text.size() && text[k] == 'p') ++k;
    if (k >= text.size() || text[k] != '.') continue;
    ++k;
    if (k < text.size() && text[k] == ' ') ++k;
    const size_t from = k;
    // An optional letter belongs to the page: "pp. E12-E15" gives "E12". A letter without digits
    // gives no page.
    if (k < text.size() && Letter(text[k])) ++k;
    const size_t digits = k;
    while (k < text.size() && Digit(text[k])) ++k;
    if (k > digits) page = std::string(text.substr(from, k - from));
    break;  // the first mark decides
  }
  if (!surname.empty() && !year.empty() && !page.empty()) {
    id.has_key = true;
    id.key = "scopus|" + LowerAZ(surname) + "|" + year + "|" + LowerAZ(page);
  }
  return id;
}

// When both sides have DOIs and none is shared, equal keys do not count: the DOIs outweigh the
// key.
bool Names(const RefId& work, const RefId& ref) {
  for (const std::string& a : work.dois)
    for (const std::string& b : ref.dois)
      if (a == b) return true;
  return work.has_key && ref.has_key && work.key == ref.key &&
         !(!work.dois.empty() && !ref.dois.empty());
}

std::string Stored(std::string_view converted) {
  return std::string(converted.substr(0, std::min(converted.size(), kMaxWidth)));
}

std::string LowerAZ(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void LookupList::Add(std::string_view stored) {
  // Trailing blanks (a value cut after a blank) change neither what is found nor which values
  // are equal as stored, where every value is filled with blanks to the field's width.
  std::string e = LowerAZ(stored);
  while (!e.empty() && e.back() == ' ') e.pop_back();
  // Appended unsorted, so an Add after Seal calls for another Seal.
  entries_.push_back(std::move(e));
}

void LookupList::Seal() {
  std::sort(entries_.begin(), entries_.end());
  entries_.erase(std::unique(entries_.begin(), entries_.end()), entries_.end());
}

bool LookupList::Finds(std::string_view stored_ref) const {
  std::string s = LowerAZ(stored_ref);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  // Entries beginning with s sort at or directly after s, so the first entry not less than s
  // settles it: "smith j, 2001" can land on "smith j, 2001, res policy". An empty reference is
  // found in a list with at least one entry.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), s);
  return it != entries_.end() && StartsWith(*it, s);
}

size_t LookupList::Distinct() const { return entries_.size(); }

}  // namespace kebo::gen
