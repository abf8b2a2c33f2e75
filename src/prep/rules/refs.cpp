#include "prep/rules/refs.h"

#include <algorithm>

#include "prep/read/openalex_id.h"
#include "prep/rules/text.h"

namespace kebo::prep {
namespace {

constexpr std::string_view kDoiMark = "DOI ";
constexpr char kKeySep = '\x1F';  // never in converted text: controls become blanks
// The first byte of a key of a Scopus reference, so that it never equals a key of the other
// form (which begins with the author's letters).
constexpr char kScopusKeyMark = '\x1E';

// An item without its leading "DOI " marks. A mark with nothing after it ("DOI DOI" at the end
// of a reference, "[a, DOI ]") leaves no DOI: taken as one, it would make every reference that
// ends so name every other.
std::string_view StripDoiMarks(std::string_view s) {
  s = TrimBlanks(s);
  while (s.starts_with(kDoiMark)) s = TrimBlanks(s.substr(kDoiMark.size()));
  if (s == TrimBlanks(kDoiMark)) return {};
  return s;
}

void AddDoi(std::string_view doi, RefId* id) {
  doi = StripDoiMarks(doi);
  if (doi.empty()) return;
  AppendLower(doi, &id->dois);
  id->doi_end.push_back(static_cast<uint32_t>(id->dois.size()));
}

bool FourDigits(std::string_view s) {
  return s.size() == 4 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether a word is initials: one capital, an optional small letter and a dot, repeated, the
// groups optionally joined by '-' ("V.R.", "W.", "W.-K.", "Ma.").
bool IsInitials(std::string_view w) {
  size_t i = 0;
  bool any = false;
  while (i < w.size()) {
    if (any && w[i] == '-') {
      ++i;
      if (i >= w.size()) return false;
    }
    if (!(w[i] >= 'A' && w[i] <= 'Z')) return false;
    ++i;
    if (i < w.size() && w[i] >= 'a' && w[i] <= 'z') ++i;
    if (i >= w.size() || w[i] != '.') return false;
    ++i;
    any = true;
  }
  return any;
}

// The surname of a Scopus reference's first author, from the text before its first comma:
// without its last word when that is initials ("Lee V.R." and "Lee, V.R." alike give "lee";
// "Van der Berg J.-P." gives "vanderberg"), blanks, dots, hyphens and apostrophes removed,
// lower-cased.
void AppendSurname(std::string_view author, std::string* key) {
  author = TrimBlanks(author);
  const size_t blank = author.rfind(' ');
  if (IsInitials(blank == std::string_view::npos ? author : author.substr(blank + 1))) {
    author = blank == std::string_view::npos ? std::string_view() : author.substr(0, blank);
  }
  for (char c : author) {
    if (c != ' ' && c != '.' && c != '-' && c != '\'') key->push_back(LowerAscii(c));
  }
}

// Where the digits of the first "(dddd)" stand.
bool ScopusYear(std::string_view ref, size_t* at) {
  for (size_t i = ref.find('('); i != std::string_view::npos; i = ref.find('(', i + 1)) {
    if (i + 5 < ref.size() && ref[i + 5] == ')' && IsDigit(ref[i + 1]) && IsDigit(ref[i + 2]) &&
        IsDigit(ref[i + 3]) && IsDigit(ref[i + 4])) {
      *at = i + 1;
      return true;
    }
  }
  return false;
}

// The page of a Scopus reference: after the first "pp." or "p." that starts a word (not the
// end of a longer word such as "App."), an optional blank, then an optional letter and the
// digits ("pp. 128-152" gives "128", "p.e1002" gives "e1002").
bool ScopusPage(std::string_view ref, std::string_view* page) {
  for (size_t i = ref.find('p'); i != std::string_view::npos; i = ref.find('p', i + 1)) {
    if (i > 0) {
      const char before = ref[i - 1];
      if (IsAsciiLetter(before) || IsDigit(before) || static_cast<unsigned char>(before) >= 0x80) {
        continue;
      }
    }
    size_t j = i + 1;
    if (j < ref.size() && ref[j] == 'p') ++j;
    if (j >= ref.size() || ref[j] != '.') continue;
    ++j;
    // The first mark decides: what follows it is the page, or there is none.
    if (j < ref.size() && ref[j] == ' ') ++j;
    const size_t start = j;
    if (j < ref.size() && IsAsciiLetter(ref[j])) ++j;
    const size_t digits = j;
    while (j < ref.size() && IsDigit(ref[j])) ++j;
    if (j == digits) return false;
    *page = ref.substr(start, j - start);
    return true;
  }
  return false;
}

// A Scopus record written as its citing records write references (the newer style):
// "<Authors>, <Title>, <Source title>, <Volume>, <Issue>, pp. <Page start>-<Page end>, (<Year>),
// DOI <DOI>", each "; " of the authors written ", ", missing parts left out.
std::string ScopusOwnForm(const OwnFields& f) {
  std::string out;
  const std::string_view authors = TrimBlanks(f.authors);
  for (size_t i = 0; i < authors.size(); ++i) {
    if (authors[i] == ';') {
      out += ',';
      if (i + 1 < authors.size() && authors[i + 1] != ' ') out += ' ';
    } else {
      out += authors[i];
    }
  }
  if (TrimBlanks(out).empty()) out = "[No author name available]";
  const auto part = [&](std::string_view prefix, std::string_view value, std::string_view suffix) {
    value = TrimBlanks(value);
    if (value.empty()) return;
    out += ", ";
    out += prefix;
    out += value;
    out += suffix;
  };
  part("", f.title, "");
  part("", f.j9, "");
  part("", f.volume, "");
  part("", f.issue, "");
  const std::string_view first = TrimBlanks(f.page), last = TrimBlanks(f.page_end);
  if (!first.empty()) {
    std::string pages(first);
    if (!last.empty()) {
      pages += '-';
      pages += last;
    }
    part("pp. ", pages, "");
  }
  part("(", f.year, ")");
  part("DOI ", f.doi, "");
  return out;
}

}  // namespace

void ParseRefId(std::string_view ref, RefId* id) {
  id->Clear();
  ParseDois(ref, id);
  std::string_view author, year, volume, page;
  size_t index = 0;
  for (size_t pos = 0;; ++index) {
    const size_t comma = ref.find(',', pos);
    const std::string_view part = TrimBlanks(
        ref.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    if (index == 0) {
      author = part;
    } else if (index == 1) {
      year = part;
    } else if (index >= 3) {
      if (volume.empty() && part.size() > 1 && part[0] == 'V') volume = part;
      if (page.empty() && part.size() > 1 && part[0] == 'P') page = part;
    }
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }

  if (volume.empty() || page.empty() || !FourDigits(year)) return;
  std::string& key = id->key;
  for (char c : author) {
    if (c != ' ' && c != '.' && c != '-' && c != '\'') key.push_back(LowerAscii(c));
  }
  if (key.empty()) return;
  key.push_back(kKeySep);
  key.append(year);
  key.push_back(kKeySep);
  AppendLower(volume, &key);
  key.push_back(kKeySep);
  AppendLower(page, &key);
}

void ParseDois(std::string_view ref, RefId* id) {
  if (ref.find(kDoiMark) == std::string_view::npos) return;
  size_t doi_from = std::string_view::npos;
  for (size_t pos = 0;;) {
    const size_t comma = ref.find(',', pos);
    const std::string_view part = TrimBlanks(
        ref.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    if (part.starts_with(kDoiMark)) {
      doi_from = static_cast<size_t>(part.data() - ref.data()) + kDoiMark.size();
      break;
    }
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  if (doi_from != std::string_view::npos) {
    const std::string_view text = TrimBlanks(ref.substr(doi_from));
    if (text.starts_with('[')) {
      std::string_view inside = text.substr(1);
      const size_t close = inside.find(']');
      if (close != std::string_view::npos) inside = inside.substr(0, close);
      for (size_t pos = 0;;) {
        const size_t comma = inside.find(',', pos);
        AddDoi(inside.substr(
                   pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos),
               id);
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
      }
    } else {
      AddDoi(text, id);
    }
  }
}

void ParseScopusRefId(std::string_view ref, RefId* id) {
  id->Clear();
  ParseDois(ref, id);
  size_t year = 0;
  std::string_view page;
  if (!ScopusYear(ref, &year) || !ScopusPage(ref, &page)) return;
  std::string& key = id->key;
  key.push_back(kScopusKeyMark);
  AppendSurname(ref.substr(0, ref.find(',')), &key);
  if (key.size() == 1) {
    key.clear();
    return;
  }
  key.push_back(kKeySep);
  key.append(ref.substr(year, 4));
  key.push_back(kKeySep);
  AppendLower(page, &key);
}

void MakeRefId(InputKind kind, std::string_view ref, RefId* id) {
  if (kind == InputKind::kOpenAlex) {
    // A work ID in its stored form: the ID is the identity, as a key without DOIs.
    id->Clear();
    AppendLower(TrimBlanks(ref), &id->key);
    return;
  }
  if (kind == InputKind::kScopus) {
    ParseScopusRefId(ref, id);
    return;
  }
  ParseRefId(ref, id);
}

std::string MakeOwnForm(InputKind kind, const OwnFields& f) {
  uint64_t number = 0;
  if (kind == InputKind::kOpenAlex && ParseWorkId(f.key, &number)) return StoredWorkId(number);
  if (kind == InputKind::kScopus) return ScopusOwnForm(f);
  std::string author;
  const std::string_view a = TrimBlanks(f.first_author);
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != ',') {
      author.push_back(a[i]);
    } else if (i + 1 < a.size() && a[i + 1] != ' ' && !author.empty() && author.back() != ' ') {
      author.push_back(' ');  // "Nasalski,W" reads as "Nasalski W"
    }
  }
  std::string out(TrimBlanks(author));
  if (out.empty()) out = "[Anonymous]";
  const auto part = [&](std::string_view prefix, std::string_view value) {
    value = TrimBlanks(value);
    if (value.empty()) return;
    out += ", ";
    out += prefix;
    out += value;
  };
  part("", f.year);
  part("", f.j9);
  part("V", f.volume);
  part("P", f.page);
  part("DOI ", f.doi);
  return out;
}

void NameIndex::Add(const RefId& id) {
  const auto work = static_cast<uint32_t>(has_dois_.size());
  has_dois_.push_back(id.has_dois());
  const size_t at = id.key.find(kKeySep);
  if (at != std::string::npos) {
    // A key of citation text: the year stands after its first separator.
    std::vector<bool>& years = id.key[0] == kScopusKeyMark ? scopus_years_ : years_;
    if (years.empty()) years.assign(10000, false);
    years[static_cast<size_t>(std::stoi(id.key.substr(at + 1, 4)))] = true;
  } else if (id.has_key()) {
    ids_ = true;  // a work ID
  }
  for (size_t i = 0; i < id.doi_count(); ++i) {
    std::vector<uint32_t>& w = by_doi_[std::string(id.doi(i))];
    if (w.empty() || w.back() != work) w.push_back(work);
  }
  if (id.has_key()) by_key_[id.key].push_back(work);
}

bool NameIndex::MayName(InputKind kind, std::string_view ref) const {
  if (kind == InputKind::kOpenAlex) {
    // A work ID names a work with the same ID.
    if (!ids_) return false;
    std::string key;
    AppendLower(TrimBlanks(ref), &key);
    return by_key_.find(std::string_view(key)) != by_key_.end();
  }
  if (ref.find(kDoiMark) != std::string_view::npos) {
    return !by_doi_.empty() || !years_.empty() || !scopus_years_.empty();
  }
  if (kind == InputKind::kScopus) {
    size_t year = 0;
    return !scopus_years_.empty() && ScopusYear(ref, &year) &&
           scopus_years_[static_cast<size_t>((ref[year] - '0') * 1000 +
                                             (ref[year + 1] - '0') * 100 +
                                             (ref[year + 2] - '0') * 10 + (ref[year + 3] - '0'))];
  }
  if (years_.empty()) return false;
  // The second part, trimmed, must be a four-digit year of a work's key.
  const size_t first = ref.find(',');
  if (first == std::string_view::npos) return false;
  const size_t second = ref.find(',', first + 1);
  const std::string_view year = TrimBlanks(ref.substr(
      first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
  if (!FourDigits(year)) return false;
  return years_[static_cast<size_t>((year[0] - '0') * 1000 + (year[1] - '0') * 100 +
                                    (year[2] - '0') * 10 + (year[3] - '0'))];
}

void NameIndex::Named(const RefId& id, std::vector<uint32_t>* works) const {
  const size_t from = works->size();
  for (size_t i = 0; i < id.doi_count(); ++i) {
    const auto it = by_doi_.find(id.doi(i));
    if (it != by_doi_.end()) works->insert(works->end(), it->second.begin(), it->second.end());
  }
  if (id.has_key()) {
    const auto it = by_key_.find(std::string_view(id.key));
    if (it != by_key_.end()) {
      for (uint32_t w : it->second) {
        if (!(has_dois_[w] && id.has_dois())) works->push_back(w);
      }
    }
  }
  if (works->size() - from > 1) {
    std::sort(works->begin() + static_cast<std::ptrdiff_t>(from), works->end());
    works->erase(std::unique(works->begin() + static_cast<std::ptrdiff_t>(from), works->end()),
                 works->end());
  }
}

}  // namespace kebo::prep
