// The records of an export: each citing paper's own fields, and where records, duplicates and
// the untidy extras stand in the files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "world.h"

namespace kebo::gen {

struct Author {
  std::string surname;   // "M\u00fcller" (UTF-8, as the record gives it)
  std::string initials;  // "KH"
  std::string given;     // "Katrin Hanna"
  std::string bracket;   // the name in another script, or empty
};

// How much of the usual bulk a record carries.
struct Bulk {
  int abstract_words = 450;  // mean
  int authors = 8;           // mean
  double funding = 0.7;      // share of records with funding text
  bool lean = false;         // fewer keywords, addresses, concepts (the committed examples)
};

struct Paper {
  uint64_t idx = 0;
  std::string ut;  // "WOS:..."; empty for a record that lacks its key
  std::vector<Author> authors;
  std::string title;
  int journal = 0;
  std::string language = "English";
  std::string doc_type = "Article";
  std::vector<std::string> keywords, keywords_plus;
  std::string abstract;
  struct Address {
    std::vector<size_t> authors;  // indices into authors
    std::string text;
    std::string country;
  };
  std::vector<Address> addresses;
  std::vector<std::string> emails;
  std::vector<std::string> orcids;       // OI: "Surname, Given/0000-0002-...."
  std::vector<std::string> researchers;  // RI: "Surname, Given/ABC-1234-2019"
  std::string funding, funding_text;
  std::vector<std::string> refs;  // the CR entries as the record lists them (UTF-8)
  int times_cited = 0, usage_180 = 0, usage_since = 0;
  int year = 2020, month = 1, volume = 1, issue = 1, first_page = 1, last_page = 2;
  std::string doi;
  std::string ga;          // the delivery number
  std::string date_added;  // DA: yyyy-mm-dd
  uint64_t openalex = 0;   // the number of its OpenAlex ID
};

// The own fields of citing record i (its references filled from the world's citations when
// `with_refs`). Numbers beyond the citing records give the extra records (without
// references, without a key) fields of their own.
Paper MakePaper(const World& world, uint64_t i, const Bulk& bulk, bool with_refs);
// The own fields of OpenAlex work k that cites nothing of the world (references not filled).
Paper IrrelevantPaper(const World& world, uint64_t k, const Bulk& bulk);
// The focal paper's own record: its references as World::Listed gives them.
Paper FocalPaper(const World& world, const Bulk& bulk);
std::string FocalUt(const World& world);
// The first author as the record's AU gives it ("Okonkwo, AE").
std::string AuField(const Author& a);
std::string AfField(const Author& a);

// An entry of the files, in the order written.
struct Entry {
  enum Kind : uint8_t {
    kCiting,      // citing record `index`
    kDuplicate,   // citing record `index` again (a later, overlapping export)
    kFocal,       // the focal paper's own record
    kNoRefs,      // a record without references (extra `index`)
    kNoKey,       // a record without its key, with references (extra `index`): malformed
    kIrrelevant,  // OpenAlex: work `index` that cites nothing of the world
  };
  Kind kind = kCiting;
  uint64_t index = 0;
};

struct LayoutOptions {
  uint64_t papers = 0;
  uint64_t irrelevant = 0;  // OpenAlex: works citing nothing of the world
  uint64_t per_file = 500;  // entries a file holds at most; 0: one file
  int files = 0;            // when > 0: this many files of equal share instead
  bool untidy = true;       // a record without key among them
  bool no_refs = true;      // records without references among them (OpenAlex: its
                            // irrelevant works have those)
};

// Extra records are numbered from here, so their fields never repeat a citing record's.
constexpr uint64_t kExtraBase = 1ull << 40;

// The entries of each file, in order.
std::vector<std::vector<Entry>> MakeLayout(const LayoutOptions& options);

}  // namespace kebo::gen
