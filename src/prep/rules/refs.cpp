#include "prep/rules/refs.h"

#include <algorithm>

#include "prep/read/openalex_id.h"
#include "prep/rules/text.h"

namespace kebo::prep {
namespace {

constexpr std::string_view kDoiMark = "DOI ";
constexpr char kKeySep = '\x1F';  // never in converted text: controls become blanks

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

}  // namespace

void ParseRefId(std::string_view ref, RefId* id) {
  id->Clear();
  std::string_view author, year, volume, page;
  size_t doi_from = std::string_view::npos;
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
    if (doi_from == std::string_view::npos && part.starts_with(kDoiMark)) {
      doi_from = static_cast<size_t>(part.data() - ref.data()) + kDoiMark.size();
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

void MakeRefId(InputKind kind, std::string_view ref, RefId* id) {
  if (kind == InputKind::kOpenAlex) {
    // A work ID in its stored form: the ID is the identity, as a key without DOIs.
    id->Clear();
    AppendLower(TrimBlanks(ref), &id->key);
    return;
  }
  ParseRefId(ref, id);
}

std::string MakeOwnForm(InputKind kind, const OwnFields& f) {
  uint64_t number = 0;
  if (kind == InputKind::kOpenAlex && ParseWorkId(f.key, &number)) return StoredWorkId(number);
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
    if (years_.empty()) years_.assign(10000, false);
    years_[static_cast<size_t>(std::stoi(id.key.substr(at + 1, 4)))] = true;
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
  if (ref.find(kDoiMark) != std::string_view::npos) return !by_doi_.empty() || !years_.empty();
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
