/*
 * Turns what the user types as the focal paper into a key or a DOI to match records by, copies the
 * matching record out of its batch as converted strings of its own, and numbers the works that
 * references may name. FocalId puts the argument and a record's DOI through the same prefix
 * stripping, so both meet in one form. The two functions that make a Works add to its index in the
 * order of value(w), which ties an index number to its work.
 */
#include "prep/rules/focal.h"

#include "prep/read/openalex_id.h"
#include "prep/rules/text.h"

namespace kebo::prep {
namespace {

// Prefixes a DOI is often written with, compared without case; "doi:" and "DOI " may be
// followed by blanks.
constexpr std::string_view kDoiPrefixes[] = {
    "https://doi.org/",
    "http://doi.org/",
    "https://dx.doi.org/",
    "http://dx.doi.org/",
    "doi.org/",
    "dx.doi.org/",
    "doi:",
    "doi ",
};

// Trims before the prefix is sought and again after it, and takes off one prefix at most: " doi:
// 10.1/x" gives "10.1/x". The result is a view into the argument.
std::string_view StripDoiPrefix(std::string_view s) {
  s = TrimBlanks(s);
  for (std::string_view p : kDoiPrefixes) {
    if (StartsWithLower(s, p)) return TrimBlanks(s.substr(p.size()));
  }
  return s;
}

}  // namespace

std::string NormalizeDoi(std::string_view doi) {
  std::string out;
  AppendLower(StripDoiPrefix(doi), &out);
  return out;
}

bool FocalId::Parse(std::string_view arg, FocalId* out, std::string* error) {
  FocalId id;
  id.given = std::string(arg);
  const std::string converted = ToCp437(arg);
  const std::string_view bare = StripDoiPrefix(converted);
  uint64_t work = 0;
  if (ParseWorkId(TrimBlanks(converted), &work)) {
    // An OpenAlex work ID, in any of its forms: the key its works are read with.
    id.kind = Kind::kKey;
    id.value = WorkKey(work);
  } else if (bare.starts_with("10.")) {
    id.kind = Kind::kDoi;
    AppendLower(bare, &id.value);
  } else {
    id.kind = Kind::kKey;
    // The whole converted text is the key, not the stripped one: "doi:abc" strips to "abc", which
    // does not begin with "10.", so the key stays "doi:abc". Case is left as typed, since Matches
    // compares without it.
    id.value = converted;
  }
  // On failure only *error is written; *out keeps what it held.
  if (id.value.empty()) {
    *error = "--focal needs a record key, a DOI or an OpenAlex work ID, not \"" + id.given + "\"";
    return false;
  }
  *out = std::move(id);
  return true;
}

bool FocalId::Matches(std::string_view key, std::string_view doi) const {
  if (kind == Kind::kKey) return EqualLower(key, value);
  if (doi.empty()) return false;
  const std::string_view bare = StripDoiPrefix(doi);
  return EqualLower(bare, value);
}

FocalRecord MakeFocalRecord(const RecordBatch& batch, const RecordBatch::Rec& rec, InputKind kind) {
  FocalRecord f;
  f.kind = kind;
  f.where = rec.where;
  f.key = ToCp437(batch.Get(rec.key));
  f.doi = ToCp437(batch.Get(rec.doi));
  OwnFields own;
  own.first_author = ToCp437(batch.Get(rec.first_author));
  own.year = ToCp437(batch.Get(rec.year));
  own.j9 = ToCp437(batch.Get(rec.j9));
  own.volume = ToCp437(batch.Get(rec.volume));
  own.page = ToCp437(batch.Get(rec.page));
  own.doi = f.doi;
  own.key = f.key;
  own.authors = ToCp437(batch.Get(rec.authors));
  own.title = ToCp437(batch.Get(rec.title));
  own.issue = ToCp437(batch.Get(rec.issue));
  own.page_end = ToCp437(batch.Get(rec.page_end));
  f.own_form = MakeOwnForm(kind, own);
  const auto trimmed = [&](Span span) {
    std::string_view v = batch.Get(span);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) {
      v.remove_suffix(1);
    }
    return std::string(v);
  };
  // The year and date stay unconverted, unlike own.year above, which goes into the own form.
  f.year = trimmed(rec.year);
  f.date = trimmed(rec.date);
  for (uint32_t r = 0; r < rec.ref_count; ++r) {
    std::string ref = ToCp437(batch.Get(batch.refs[rec.first_ref + r]));
    // Tested after conversion. A reference left out moves the later ones up, so a place in refs
    // need not be the reference's place in the record.
    if (!ref.empty()) f.refs.push_back(std::move(ref));
  }
  return f;
}

std::shared_ptr<const Works> WorksOfFocal(const FocalRecord& focal) {
  auto works = std::make_shared<Works>();
  works->core.push_back(focal.own_form);
  works->cr = focal.refs;
  RefId id;
  for (size_t w = 0; w < works->size(); ++w) {
    MakeRefId(focal.kind, works->value(w), &id);
    works->index.Add(id);
  }
  return works;
}

std::shared_ptr<const Works> WorksOfLines(const std::vector<std::string>& core,
                                          const std::vector<std::string>& cr) {
  auto works = std::make_shared<Works>();
  works->core = core;
  works->cr = cr;
  RefId id;
  for (size_t w = 0; w < works->size(); ++w) {
    ParseRefId(works->value(w), &id);
    works->index.Add(id);
  }
  return works;
}

}  // namespace kebo::prep
