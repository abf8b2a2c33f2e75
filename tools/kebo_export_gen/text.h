// The invented vocabulary of the generated exports: people, journals, titles, abstracts,
// addresses. Nothing here is taken from a real export; the words are ordinary English and the
// names common surnames or syllables put together.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rng.h"

namespace kebo::gen {

// A journal as records and references name it.
struct Journal {
  std::string name;        // SO: "JOURNAL OF INNOVATION DYNAMICS"
  std::string title_case;  // "Journal of Innovation Dynamics"
  std::string j9;          // "J INNOV DYN"
  std::string ji;          // "J. Innov. Dyn."
  std::string code;        // a short lower-case code used in DOIs: "jid"
  std::string publisher, publisher_city, publisher_address;
  std::string issn, eissn;
  std::string doi_prefix;  // "10.48213"
  int doi_style = 0;       // how its DOIs are shaped (see MakeDoi)
  std::string category;    // WC
  std::string area;        // SC
  uint64_t source_id = 0;  // OpenAlex S id
};

// The fixed journal list (the same for every seed). Journal 0 is the focal paper's.
const std::vector<Journal>& Journals();

// A DOI of `journal` for the work numbered `idx`, unique over all (journal, idx) pairs.
std::string MakeDoi(const Journal& journal, int year, int volume, uint64_t idx);

// Common surnames (upper-case ASCII) for authors outside the focal paper's world.
const std::vector<std::string>& PoolSurnames();
// Given names.
const std::vector<std::string>& GivenNames();
// An invented surname of two to four syllables, capitalised ("Varenko").
std::string SyllableName(Rng& rng, int min_syllables);
// An invented place name ("Tolvenmark").
std::string PlaceName(Rng& rng);

// Title-cases an upper-case ASCII text ("RES POLICY" -> "Res Policy").
std::string TitleCase(const std::string& upper);
std::string Upper(const std::string& text);  // A-Z only; other bytes as they are

std::string MakeTitle(Rng& rng);
// An abstract of about `words` words (UTF-8: a few characters outside ASCII).
std::string MakeAbstract(Rng& rng, int words);
std::vector<std::string> MakeKeywords(Rng& rng, int n);      // author keywords (DE)
std::vector<std::string> MakeKeywordsPlus(Rng& rng, int n);  // upper-case index terms (ID)
// "Univ Tolvenmark, Dept Informat Sci, Tolvenmark 48213, Norway"
std::string MakeAddress(Rng& rng, std::string* country);
std::string MakeFunding(Rng& rng, std::string* text);  // FU value; *text the FX value
// A long proceedings or report name that makes a reference longer than a table field.
std::string MakeLongTail(Rng& rng);
// A book-like title in the abbreviated form references use ("ORG KNOWLEDGE NETWORK").
std::string MakeBookTitle(Rng& rng);
std::string MonthName(int month);  // "JAN" ... "DEC"

}  // namespace kebo::gen
