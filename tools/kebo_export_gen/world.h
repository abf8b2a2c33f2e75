// The focal paper's world: the focal paper, its references, the works outside the world, and
// the citing records with who they cite and how they spell each reference.
//
// A citing record is a list of citations; a citation names its target (the focal paper, one
// of its references, or a work of the pool outside the world) and the spelling variant it is
// written in. The same citations serve every output kind: the tagged and tab-delimited exports
// and the link list write the spelling, OpenAlex the target's ID (when it resolves).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text.h"

namespace kebo::gen {

// How a citing record spells a reference. What kebo-prep makes of each spelling (under its
// rules for DOIs and keys, and kebo's look-up, which finds an entry of a list that begins with
// the reference, lower-cased A-Z) is in the table of Variants() in world.cpp.
enum class Variant : uint8_t {
  kListed,          // exactly as the focal paper's record lists it (for the focal: its own form)
  kUpper,           // author in capitals
  kUpperDoi,        // DOI in capitals
  kNoDoi,           // the listed form without its DOI
  kDotted,          // initials with dots and blanks, the journal's full name, no DOI
  kFullJournalDoi,  // the journal's full name in capitals, with the DOI
  kDoiDoi,          // "DOI DOI 10..."
  kDoiBracket,      // "DOI [10.x/a, DOI 10.x/a]"
  kNoPageDoi,       // no page, with the DOI
  kShort,           // author, year, journal: no volume, no page, no DOI
  kShortFull,       // author, year, the journal's full name
  kOneInitial,      // one initial only
  kWrongYear,       // the year one off, no DOI
  kWrongDoi,        // the right key with a wrong DOI (last digit changed)
  kWrongPageDoi,    // the page one off, with the DOI
  kNoYear,          // the year left out
  kNoJournal,       // the journal left out (volume third)
  kLowerAll,        // all in lower case
  kAddedDoi,        // for a work listed without DOI: with one
  kFirstDoi,        // for a work listed with two DOIs: the first alone
  kSecondDoi,       // ... the second alone
  kBookPage,        // a book with a page added
  kNative,          // the author's name in its own letters (accents), no DOI
  kNativeDoi,       // ... with the DOI
  kBracket,         // the name in another script in brackets after it, no DOI
  kBracketDoi,      // ... with the DOI
  kLong,            // followed by a long proceedings name: more than 254 bytes, no DOI
  kAnonymous,       // pool only: "[Anonymous]" for the author
  kCount
};

const char* VariantName(Variant v);

// A work: what its references and its record are made of.
struct Work {
  enum Shape : uint8_t { kArticle, kBook, kNoPage, kTwoDoi, kNative, kBracketName, kLong };
  uint64_t idx = 0;  // unique over all works; DOIs, UT and IDs derive from it
  Shape shape = kArticle;
  std::string surname;   // as references list it, ASCII: "Muller"
  std::string native;    // in its own letters: "M\u00fcller" (empty: as surname)
  std::string bracket;   // the name in another script (kBracketName)
  std::string initials;  // "KH"
  std::string given;     // "Katrin Hanna"
  int year = 2000;
  int journal = 0;  // index into Journals()
  int volume = 1;
  int page = 1;
  std::vector<std::string> dois;  // none, one, or two (kTwoDoi)
  std::string other_doi;          // a DOI the listed form lacks (listed without DOI)
  std::string book;               // kBook: the abbreviated title standing for the journal
  std::string long_tail;          // kLong
  bool anonymous = false;         // pool only
  uint64_t openalex = 0;          // the number of its OpenAlex ID
};

// One citation in a citing record.
struct Cite {
  static constexpr int32_t kFocal = -1;
  static constexpr int32_t kPool = -2;
  int32_t target = kPool;  // kFocal, a reference's index, or kPool
  uint64_t pool = 0;       // the pool work's number
  Variant variant = Variant::kListed;
};

struct WorldOptions {
  uint64_t seed = 1;
  uint64_t papers = 300;  // citing records
  int refs = 40;          // mean citations per citing record
  int fp_refs = 36;       // references of the focal paper
};

class World {
 public:
  explicit World(const WorldOptions& options);

  const WorldOptions& options() const { return options_; }
  const Work& focal() const { return focal_; }
  const std::vector<Work>& refs() const { return refs_; }
  uint64_t pool_size() const { return pool_size_; }
  Work Pool(uint64_t i) const;
  const Work& Target(const Cite& c, Work* scratch) const;

  // The focal paper's own form (first author without the comma, PY, J9, VL, BP, DI).
  std::string OwnForm() const;
  // How the focal paper's record lists reference j.
  std::string Listed(int j) const;
  // The spelling of a citation.
  std::string Render(const Cite& c) const;
  // Scopus CSV: the focal paper's own form as kebo-prep makes it from its record, how its
  // record lists reference j (the newer style), and the spelling of a citation in a record of
  // the older style ("Cohen, W.M., Title (1990) Journal, 35 (1), pp. 128-152") or the newer
  // ("Cohen W.M., Title, Journal, 35, 1, pp. 128-152, (1990)"). What each variant means there
  // is in the table above RenderScopus in world.cpp.
  std::string ScopusOwnForm() const;
  std::string ScopusListed(int j) const;
  std::string RenderScopus(const Cite& c, bool old_style) const;
  // The Authors field of the focal paper's Scopus record, and its title.
  static const char* ScopusFocalAuthors() { return "Okonkwo A.E.; Lindqvist M.; Haddad S.R."; }
  static const char* FocalTitle() {
    return "Recombination, disruption and the slow diffusion of ideas across research fields";
  }

  // The citations of citing record i, in the order its record lists them.
  void Citations(uint64_t i, std::vector<Cite>* out) const;
  // The variants a work can be cited in (the focal paper: focal_variants()).
  const std::vector<Variant>& VariantsOf(int32_t target) const;
  // Whether OpenAlex resolves a citation in this variant to its work.
  static bool Resolves(Variant v);
  // OpenAlex IDs that are prefixes of a world ID, or have one as a prefix.
  const std::vector<uint64_t>& PrefixTraps() const { return traps_; }

  // Record-level numbers.
  static uint64_t CitingIdx(uint64_t i) { return 500000000ull + i; }

 private:
  std::string Render(const Work& w, Variant v) const;
  std::string RenderScopus(const Work& w, Variant v, bool old_style) const;
  // The variant a pool work is cited in, given the one drawn (books and works without DOI
  // have fewer).
  Variant PoolVariant(uint64_t pool, Variant v) const;
  Variant PickVariant(int32_t target, Rng& rng) const;

  WorldOptions options_;
  Work focal_;
  std::vector<Work> refs_;
  uint64_t pool_size_ = 0;
  std::vector<std::vector<Variant>> variants_;  // per reference
  std::vector<std::vector<int>> weights_;       // per reference
  std::vector<Variant> focal_variants_;
  std::vector<int> focal_weights_;
  std::vector<double> ref_popularity_;  // cumulative, for picking cited references
  std::vector<uint64_t> traps_;
  size_t showcase_ = 0;  // records that cite variants in turn, so small sets show them all
};

}  // namespace kebo::gen
