// The reference rules: a cited reference's DOIs and key, the focal paper's own form, and which
// works a reference names.
//
// A reference's parts are its text split at ',', each trimmed. Its DOIs: the text after the
// first "DOI " that begins a part, to the end; when that text starts with '[', the items inside
// the brackets separated by ','; otherwise the whole text; each item trimmed and every leading
// "DOI " removed; compared without case. Its key, when all four exist: the first part without
// blanks, '.', '-' and '\''; the second part when it is four digits; the first part from the
// fourth on that starts with 'V' and has more after it; the same for 'P'; all lower-cased.
//
// A work is named by a reference when they share a DOI, or when their keys are equal and not
// both have DOIs.
//
// Everything here works on converted text (prep/rules/text.h). The places where an input kind makes
// identities its own way are MakeRefId and MakeOwnForm.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "prep/read/record.h"

namespace kebo::prep {

// A reference's identity. Reused from reference to reference, so its buffers keep their room.
struct RefId {
  std::string dois;               // the DOIs, lower-cased, one after another
  std::vector<uint32_t> doi_end;  // where each DOI in `dois` ends
  std::string key;                // author \x1F year \x1F volume \x1F page, lower-cased; or ""

  size_t doi_count() const { return doi_end.size(); }
  std::string_view doi(size_t i) const {
    const uint32_t b = i == 0 ? 0 : doi_end[i - 1];
    return std::string_view(dois).substr(b, doi_end[i] - b);
  }
  bool has_dois() const { return !doi_end.empty(); }
  bool has_key() const { return !key.empty(); }
  void Clear() {
    dois.clear();
    doi_end.clear();
    key.clear();
  }
};

// The DOIs and the key of a reference of the tagged, tab-delimited and link-list kinds.
void ParseRefId(std::string_view ref, RefId* id);

// The DOIs of a reference (the same for every kind of citation text).
void ParseDois(std::string_view ref, RefId* id);

// The DOIs and the key of a Scopus reference, written "Cohen, W.M., ..., Title (1990) Source,
// 35 (1), pp. 128-152" or "Lee V.R., ..., Title, Source, 50, 9, pp. 664-672, (2021)". Its key,
// when all three exist: the surname (the text before the first ',', without its last word
// when that is initials such as "V.R.", "W.-K." or "Ma.", blanks, '.', '-' and '\'' removed),
// the four digits of the first "(dddd)", and the page (an optional letter and the digits
// after the first "pp." or "p." that starts a word, one blank allowed between), lower-cased.
// It begins with a mark of its own: no key of a Scopus reference equals a key of the others.
void ParseScopusRefId(std::string_view ref, RefId* id);

// A reference's identity as its input kind makes it. An OpenAlex reference is a work ID in its
// stored form: its identity is that ID (a key, lower-cased, without DOIs).
void MakeRefId(InputKind kind, std::string_view ref, RefId* id);

// The fields of the focal paper's record that make its own form, converted. For a Scopus
// record j9 holds Source title, page Page start; authors, title, issue and page_end are its
// own.
struct OwnFields {
  std::string first_author, year, j9, volume, page, doi, key;
  std::string authors = {}, title = {}, issue = {}, page_end = {};
};

// The focal paper's own form: "<first author>, <PY>, <J9>, V<VL>, P<BP>, DOI <DI>", each
// missing part left out with its ", "; "[Anonymous]" without an author. The author's comma
// goes ("Nasalski, W" is "Nasalski W"). An OpenAlex work's own form is the stored form of its
// ID (prep/read/openalex_id.h), as its citing works' references stand. A Scopus record's is
// "<Authors>, <Title>, <Source title>, <Volume>, <Issue>, pp. <Page start>-<Page end>,
// (<Year>), DOI <DOI>" ("; " between authors written ", "; "[No author name available]"
// without them; missing parts left out, "-<Page end>" without a page end).
std::string MakeOwnForm(InputKind kind, const OwnFields& fields);

// The works that references may name (the focal paper and its references, or the lines of a
// link list's two files), indexed by DOI and key so that a reference is matched in a few
// look-ups. Read only once built, so shared by every worker.
class NameIndex {
 public:
  // Adds work number `work` (0, 1, 2, ... in order) with its identity.
  void Add(const RefId& id);
  size_t size() const { return has_dois_.size(); }

  // Appends to *works, in increasing order and each once, the works that a reference with
  // identity `id` names.
  void Named(const RefId& id, std::vector<uint32_t>* works) const;

  // False when reference `ref`, read as `kind` writes references, can name none of the works,
  // found without working out its identity (for citation text: it holds no "DOI " and its year
  // is none of theirs).
  bool MayName(InputKind kind, std::string_view ref) const;

 private:
  // Looked up by string_view, without a copy of the text.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  using Map = std::unordered_map<std::string, std::vector<uint32_t>, TextHash, std::equal_to<>>;

  std::vector<bool> years_;         // the works' key years, 0 to 9999
  std::vector<bool> scopus_years_;  // ... of keys of Scopus references
  bool ids_ = false;                // some work is known by a work ID (OpenAlex)
  Map by_doi_;
  Map by_key_;
  std::vector<bool> has_dois_;
};

}  // namespace kebo::prep
