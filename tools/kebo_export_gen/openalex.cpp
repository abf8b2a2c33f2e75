/*
 * Builds made-up OpenAlex work records as JSON text. Each of the four functions that make a work
 * gets a Paper, fills a list of referenced work IDs and passes both to WorkJson, which writes the
 * object field by field through the Json writer. Random details come from Rng streams keyed by the
 * world's seed and the record, while others are computed from p.idx, so a draw added, removed or
 * moved changes the values drawn after it in that stream. ApiPage and Pretty then work on finished
 * text: one joins objects into a response, the other re-indents.
 */
#include "openalex.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace kebo::gen {

namespace {

// JSON string contents: quotes, backslashes and control characters escaped; other text as
// UTF-8, except the en dash, which appears escaped (\u2013) as some writers do.
void Esc(std::string* out, std::string_view s) {
  out->reserve(out->size() + s.size() + 2);
  // Works on bytes. Multi-byte UTF-8 passes through unchanged because its bytes are 0x80 or above,
  // and c is unsigned so that they don't fall under the control character test.
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      *out += "\\\"";
    } else if (c == '\\') {
      *out += "\\\\";
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      *out += buf;
    } else if (c == 0xE2 && i + 2 < s.size() && s[i + 1] == '\x80' && s[i + 2] == '\x93') {
      *out += "\\u2013";
      // The en dash is the three bytes E2 80 93; skipping two here and one in the loop header
      // passes over the whole of it.
      i += 2;
    } else {
      *out += static_cast<char>(c);
    }
  }
}

// A small writer of compact JSON.
class Json {
 public:
  // Opens an object or array, as a member of the enclosing one or as the value of a pending key.
  // Nesting is not checked, so the caller must pair this with a Close of the matching bracket.
  Json& Open(char c) {
    Sep();
    out_ += c;
    first_ = true;
    return *this;
  }
  Json& Close(char c) {
    out_ += c;
    // A single flag does without a stack: once a container is closed, its parent holds at least
    // that one element, so the next sibling needs a comma. This is also true after an empty
    // container.
    first_ = false;
    return *this;
  }
  // Leaves the writer waiting for a value. The next call must write exactly one, by Open, Str, Raw
  // or one of the helpers built on them.
  Json& Key(std::string_view k) {
    Sep();
    out_ += '"';
    Esc(&out_, k);
    out_ += "\":";
    after_key_ = true;
    return *this;
  }
  Json& Str(std::string_view v) {
    Sep();
    out_ += '"';
    Esc(&out_, v);
    out_ += '"';
    return *this;
  }
  // Appends the text unquoted and unescaped, so it must already be a valid JSON value. Numbers,
  // booleans and null go through here to share the comma handling.
  Json& Raw(std::string_view v) {
    Sep();
    out_ += v;
    return *this;
  }
  Json& Num(int64_t v) { return Raw(std::to_string(v)); }
  Json& Real(double v) {
    char buf[32];
    // Four significant digits hide binary rounding noise: 0.99 - 0.1 * 2 comes out as 0.79.
    std::snprintf(buf, sizeof buf, "%.4g", v);
    return Raw(buf);
  }
  Json& Bool(bool v) { return Raw(v ? "true" : "false"); }
  Json& Null() { return Raw("null"); }
  // Key and value at once.
  Json& KS(std::string_view k, std::string_view v) { return Key(k).Str(v); }
  Json& KN(std::string_view k, int64_t v) { return Key(k).Num(v); }
  Json& KB(std::string_view k, bool v) { return Key(k).Bool(v); }
  Json& KNull(std::string_view k) { return Key(k).Null(); }
  // Returns a reference, which lets WorkJson move the finished text out instead of copying it.
  std::string& str() { return out_; }

 private:
  // Runs before each key, value and opening bracket and decides on the comma. In {"a":1,"b":2} the
  // key a finds first_ set, the value 1 finds after_key_ set, and the key b finds neither and so
  // gets the comma.
  void Sep() {
    if (after_key_) {
      after_key_ = false;
      first_ = false;
      return;
    }
    if (!first_ && !out_.empty()) out_ += ',';
    first_ = false;
  }
  std::string out_;
  // True until the innermost open container has its first element.
  bool first_ = true;
  // True between a key and its value, where a comma would break the JSON.
  bool after_key_ = false;
};

// A hash of a text that is the same on every platform (std::hash is not).
uint64_t TextHash(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  // Unsigned bytes keep the result independent of whether char is signed; the multiplication wraps
  // modulo 2^64 by design of unsigned arithmetic.
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return Mix64(h);
}

std::string Id(char letter, uint64_t n) {
  return "https://openalex.org/" + std::string(1, letter) + std::to_string(n);
}

const char* CountryCode(const std::string& country) {
  static const std::map<std::string, const char*> codes = {
      {"Norway", "NO"},      {"Germany", "DE"}, {"USA", "US"},     {"Peoples R China", "CN"},
      {"Japan", "JP"},       {"Brazil", "BR"},  {"Nigeria", "NG"}, {"France", "FR"},
      {"Italy", "IT"},       {"Spain", "ES"},   {"India", "IN"},   {"Australia", "AU"},
      {"Canada", "CA"},      {"Poland", "PL"},  {"Turkey", "TR"},  {"South Korea", "KR"},
      {"Netherlands", "NL"}, {"Sweden", "SE"},  {"Mexico", "MX"},  {"Kenya", "KE"}};
  auto it = codes.find(country);
  // A country that is not in the table, including an empty one, yields GB. The pointers refer to
  // string literals and stay valid.
  return it == codes.end() ? "GB" : it->second;
}

const char* const kConcepts[] = {
    "Computer science",
    "Economics",
    "Physics",
    "Biology",
    "Chemistry",
    "Materials science",
    "Sociology",
    "Mathematics",
    "Political science",
    "Engineering",
    "Environmental science",
    "Psychology",
    "Knowledge management",
    "Citation",
    "Bibliometrics",
    "Innovation diffusion",
    "Statistics",
    "Ecology",
    "Neuroscience",
    "Geography",
};

// Writes the abstract as a map from word to positions, or null for an empty text. "the cat the"
// becomes {"the":[0,2],"cat":[1]}. Words are split at blanks alone, so case and punctuation make
// words distinct.
void Abstract(Json& j, const std::string& text) {
  if (text.empty()) {
    j.KNull("abstract_inverted_index");
    return;
  }
  // Words in order of first appearance, each with its positions.
  std::vector<std::pair<std::string, std::vector<int>>> words;
  // Maps a word to its index in words. An index stays right when the vector grows, where a pointer
  // to an element would not.
  std::map<std::string, size_t> at;
  int pos = 0;
  size_t start = 0;
  // Runs one step past the end so that the last word is flushed like those followed by a blank.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ' ') continue;
    // Leading or repeated blanks give an empty stretch, which adds no word and uses up no
    // position.
    if (i > start) {
      std::string w = text.substr(start, i - start);
      auto it = at.find(w);
      if (it == at.end()) {
        at[w] = words.size();
        words.push_back({w, {pos}});
      } else {
        words[it->second].second.push_back(pos);
      }
      ++pos;
    }
    start = i + 1;
  }
  j.Key("abstract_inverted_index").Open('{');
  for (const auto& [w, ps] : words) {
    j.Key(w).Open('[');
    for (int p : ps) j.Num(p);
    j.Close(']');
  }
  j.Close('}');
}

// Writes a journal as a source object. It writes the value alone, so the caller must have written
// the key first.
void Source(Json& j, const Journal& jr) {
  j.Open('{');
  j.KS("id", Id('S', jr.source_id));
  j.KS("display_name", jr.title_case);
  j.KS("issn_l", jr.issn);
  j.Key("issn").Open('[').Str(jr.issn).Str(jr.eissn).Close(']');
  j.KB("is_oa", false).KB("is_in_doaj", false).KB("is_core", true);
  j.KS("host_organization", Id('P', 4310310000ull + jr.source_id % 9973));
  j.KS("host_organization_name", TitleCase(jr.publisher));
  // Must repeat the same expression as host_organization above, so that the lineage names the same
  // publisher ID.
  j.Key("host_organization_lineage")
      .Open('[')
      .Str(Id('P', 4310310000ull + jr.source_id % 9973))
      .Close(']');
  j.KS("type", "journal");
  j.Close('}');
}

// Writes one location object: the publisher's page when primary is true, otherwise a repository
// copy. For the publisher's page, oa also decides whether the PDF link and the license are filled
// or null. p.journal must be a valid index into Journals().
void Location(Json& j, const Paper& p, bool primary, bool oa) {
  const Journal& jr = Journals()[static_cast<size_t>(p.journal)];
  j.Open('{');
  j.KB("is_oa", oa);
  if (primary) {
    j.KS("landing_page_url", "https://doi.org/" + p.doi);
    j.Key("pdf_url");
    if (oa)
      j.Str("https://" + jr.code + ".example.org/articles/" + std::to_string(p.idx) + ".pdf");
    else
      j.Null();
    j.Key("source");
    Source(j, jr);
    j.Key("license");
    if (oa)
      j.Str("cc-by");
    else
      j.Null();
    j.KS("version", "publishedVersion");
  } else {
    j.KS("landing_page_url", "https://repository.example.edu/handle/" + std::to_string(p.idx));
    j.KS("pdf_url", "https://repository.example.edu/bitstream/" + std::to_string(p.idx) + ".pdf");
    j.Key("source").Open('{');
    j.KS("id", Id('S', 4306400000ull + p.idx % 977));
    j.KS("display_name", "Institutional Repository");
    j.KNull("issn_l").KNull("issn");
    j.KB("is_oa", true).KB("is_in_doaj", false).KB("is_core", false);
    j.KS("type", "repository");
    j.Close('}');
    j.KS("license", "other-oa").KS("version", "acceptedVersion");
  }
  j.KB("is_accepted", true).KB("is_published", primary);
  j.Close('}');
}

// Writes the complete work object on one line. refs goes into referenced_works as given, in order
// and without removing duplicates, so the caller has to prepare it. The same arguments give the
// same draws, and bulk.lean shortens several lists.
std::string WorkJson(const Paper& p, const std::vector<uint64_t>& refs, const Bulk& bulk,
                     uint64_t seed, int version, bool with_id, bool title_null, bool doi_null) {
  // Four stream keys are set aside for each paper, so version should stay within 0 to 3. For idx 5
  // they are 20 to 23; version 4 would give 24, the key of idx 6 at version 0. Copies of a work
  // with different versions therefore differ in their drawn details too.
  Rng r(seed ^ 0x5A5A5A5Aull, Stream::kPaper, p.idx * 4 + static_cast<uint64_t>(version));
  const Journal& jr = Journals()[static_cast<size_t>(p.journal)];
  Json j;
  j.Open('{');
  if (with_id) j.KS("id", OpenAlexUrl(p.openalex));
  j.Key("doi");
  if (doi_null)
    j.Null();
  else
    j.Str("https://doi.org/" + p.doi);
  j.Key("title");
  if (title_null)
    j.Null();
  else
    j.Str(p.title);
  // Keeps the title even when title_null is set, so such a work can still be identified by this
  // field.
  j.KS("display_name", p.title);
  j.KN("publication_year", p.year);
  char date[16];
  // The day runs from 1 to 28, which exists in every month: idx 30 gives day 3.
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", p.year, p.month,
                1 + static_cast<int>(p.idx % 28));
  j.KS("publication_date", date);
  j.Key("ids").Open('{');
  // Inside ids, a withheld ID or DOI is left out, whereas the doi field above is written as null.
  if (with_id) j.KS("openalex", OpenAlexUrl(p.openalex));
  if (!doi_null) j.KS("doi", "https://doi.org/" + p.doi);
  j.KS("mag", std::to_string(2000000000ull + p.idx % 900000000ull));
  j.Close('}');
  // Any language other than English and German is written as es.
  j.KS("language", p.language == "English" ? "en" : p.language == "German" ? "de" : "es");
  // Drawn once and passed on, so that open_access, has_fulltext, the primary location and
  // best_oa_location agree with each other.
  bool oa = r.Chance(0.4);
  j.Key("primary_location");
  Location(j, p, true, oa);
  j.KS("type", p.doc_type == "Review" ? "review" : "article");
  j.KS("type_crossref", "journal-article");
  j.Key("indexed_in").Open('[').Str("crossref").Close(']');
  j.Key("open_access").Open('{').KB("is_oa", oa).KS("oa_status", oa ? "gold" : "closed");
  j.Key("oa_url");
  if (oa)
    j.Str("https://doi.org/" + p.doi);
  else
    j.Null();
  j.KB("any_repository_has_fulltext", oa).Close('}');

  j.Key("authorships").Open('[');
  for (size_t k = 0; k < p.authors.size(); ++k) {
    const Author& a = p.authors[k];
    const Paper::Address* addr = nullptr;
    // The addresses hold author indices. There is no early exit, so an author listed at several
    // addresses gets the last one; an author listed at none leaves addr null and gets empty arrays
    // below.
    for (const Paper::Address& ad : p.addresses)
      if (std::find(ad.authors.begin(), ad.authors.end(), k) != ad.authors.end()) addr = &ad;
    std::string name = a.given + " " + a.surname;
    j.Open('{');
    // The test for the first comes first, so a sole author is "first" and not "last".
    j.KS("author_position", k == 0 ? "first" : k + 1 == p.authors.size() ? "last" : "middle");
    j.Key("author").Open('{');
    // The ID depends on the work and the author's position, not on the name. The same formula with
    // k = 0 gives corresponding_author_ids further down, so the two must change together.
    j.KS("id", Id('A', 5000000000ull + (p.idx * 31 + k) % 4000000000ull));
    j.KS("display_name", name);
    j.Key("orcid");
    // One in three authors gets an ORCID, by position. For idx 1000 and k 2, x is 7919002, which
    // splits into the groups 0000, 0791 and 9002.
    if ((p.idx + k) % 3 == 0) {
      char orcid[64];
      unsigned long long x = (p.idx * 7919 + k) % 10000000000000000ull;
      std::snprintf(orcid, sizeof orcid, "https://orcid.org/0000-%04llu-%04llu-%04llu",
                    x / 100000000 % 10000, x / 10000 % 10000, x % 10000);
      j.Str(orcid);
    } else {
      j.Null();
    }
    j.Close('}');
    j.Key("institutions").Open('[');
    if (addr) {
      j.Open('{');
      // Hashing the address text gives an institution the same ID in each work where that text is
      // spelled the same.
      j.KS("id", Id('I', 100000000ull + TextHash(addr->text) % 900000000ull));
      // The name is the part before the first comma; without a comma, find returns npos and substr
      // takes the whole text.
      j.KS("display_name", addr->text.substr(0, addr->text.find(',')));
      j.KS("ror", "https://ror.org/0" + std::to_string(TextHash(addr->text) % 99999999));
      j.KS("country_code", CountryCode(addr->country));
      j.KS("type", "education");
      j.Close('}');
    }
    j.Close(']');
    j.Key("countries").Open('[');
    if (addr) j.Str(CountryCode(addr->country));
    j.Close(']');
    j.KB("is_corresponding", k == 0);
    j.KS("raw_author_name", name);
    j.Key("raw_affiliation_strings").Open('[');
    if (addr) j.Str(addr->text);
    j.Close(']');
    j.Close('}');
  }
  j.Close(']');
  j.KN("countries_distinct_count", static_cast<int64_t>(p.addresses.size()));
  j.KN("institutions_distinct_count", static_cast<int64_t>(p.addresses.size()));
  j.Key("corresponding_author_ids")
      .Open('[')
      .Str(Id('A', 5000000000ull + (p.idx * 31) % 4000000000ull))
      .Close(']');
  j.KNull("apc_list").KNull("apc_paid");
  j.Key("fwci").Real(r.Unit() * 4);
  j.KB("has_fulltext", oa);
  // Later versions are cited more: 10 citations become 16 at version 2, and the percentile below
  // follows with 56 and 57.
  int cited = p.times_cited + version * 3;
  j.KN("cited_by_count", cited);
  j.Key("cited_by_percentile_year")
      .Open('{')
      .KN("min", 40 + cited % 50)
      .KN("max", 41 + cited % 50)
      .Close('}');
  j.Key("biblio").Open('{');
  j.KS("volume", std::to_string(p.volume)).KS("issue", std::to_string(p.issue));
  j.KS("first_page", std::to_string(p.first_page)).KS("last_page", std::to_string(p.last_page));
  j.Close('}');
  j.KB("is_retracted", false).KB("is_paratext", false);

  int n_topics = bulk.lean ? 1 : 3;
  j.Key("topics").Open('[');
  for (int t = 0; t < n_topics; ++t) {
    j.Open('{');
    j.KS("id", Id('T', 10000 + r.Below(4000)));
    j.KS("display_name", MakeTitle(r));
    // The scores fall with the rank: 0.99, 0.89 and 0.79.
    j.Key("score").Real(0.99 - 0.1 * t);
    j.Key("subfield")
        .Open('{')
        .KS("id", "https://openalex.org/subfields/" + std::to_string(1700 + r.Below(300)))
        .KS("display_name", jr.category)
        .Close('}');
    j.Key("field")
        .Open('{')
        .KS("id", "https://openalex.org/fields/" + std::to_string(17 + r.Below(20)))
        .KS("display_name", jr.area)
        .Close('}');
    j.Key("domain")
        .Open('{')
        .KS("id", "https://openalex.org/domains/" + std::to_string(1 + r.Below(4)))
        .KS("display_name", "Physical Sciences")
        .Close('}');
    j.Close('}');
  }
  j.Close(']');
  j.Key("keywords").Open('[');
  for (const std::string& k : p.keywords) {
    j.Open('{');
    std::string slug;
    for (char c : k) slug += c == ' ' ? '-' : c;
    j.KS("id", "https://openalex.org/keywords/" + slug);
    j.KS("display_name", k);
    j.Key("score").Real(0.3 + 0.6 * r.Unit());
    j.Close('}');
  }
  j.Close(']');
  int n_concepts = bulk.lean ? 3 : 6 + static_cast<int>(r.Below(7));
  j.Key("concepts").Open('[');
  for (int c = 0; c < n_concepts; ++c) {
    // Kept in a variable because both the concept ID and the Wikidata number are derived from this
    // one draw.
    uint64_t cid = 2000000000ull + r.Below(1000000000ull);
    j.Open('{');
    j.KS("id", Id('C', cid));
    j.KS("wikidata", "https://www.wikidata.org/wiki/Q" + std::to_string(cid % 9999999));
    j.KS("display_name", r.Pick(kConcepts));
    // The first concept is at the top level 0 and makes no draw; the others get levels 1 to 4.
    j.KN("level", c == 0 ? 0 : 1 + static_cast<int64_t>(r.Below(4)));
    j.Key("score").Real(0.9 - 0.08 * c);
    j.Close('}');
  }
  j.Close(']');
  j.Key("mesh").Open('[').Close(']');
  int n_locations = bulk.lean ? 1 : 1 + static_cast<int>(r.Below(3));
  // Must equal the number of entries written below: the primary location plus n_locations - 1
  // repository copies.
  j.KN("locations_count", n_locations);
  j.Key("locations").Open('[');
  Location(j, p, true, oa);
  for (int l = 1; l < n_locations; ++l) Location(j, p, false, true);
  j.Close(']');
  j.Key("best_oa_location");
  if (oa)
    Location(j, p, true, oa);
  else
    j.Null();
  j.Key("sustainable_development_goals").Open('[');
  // The score is drawn only when the goal is written, so this choice shifts the later draws for
  // the related works.
  if (r.Chance(0.4))
    j.Open('{')
        .KS("id", "https://metadata.un.org/sdg/9")
        .KS("display_name", "Industry, innovation and infrastructure")
        .Key("score")
        .Real(0.4 + 0.5 * r.Unit())
        .Close('}');
  j.Close(']');
  j.Key("grants").Open('[');
  if (!p.funding.empty())
    j.Open('{')
        .KS("funder", Id('F', 4320300000ull + p.idx % 9999))
        .KS("funder_display_name", p.funding.substr(0, p.funding.find(" [")))
        .KS("award_id", p.ga + "-" + std::to_string(p.idx % 9999))
        .Close('}');
  j.Close(']');
  j.Key("datasets").Open('[').Close(']');
  j.Key("versions").Open('[').Close(']');
  j.KN("referenced_works_count", static_cast<int64_t>(refs.size()));
  j.Key("referenced_works").Open('[');
  for (uint64_t id : refs) j.Str(OpenAlexUrl(id));
  j.Close(']');
  // Works suggested as related: W IDs too, which are no references.
  j.Key("related_works").Open('[');
  int n_related = bulk.lean ? 3 : 10;
  // These IDs start at the same base as the pool IDs in CitingWorkRefs, so one may equal the ID of
  // a pool work. The field name is what tells them from references.
  for (int k = 0; k < n_related; ++k) j.Str(OpenAlexUrl(1000000000ull + r.Below(999999999ull)));
  j.Close(']');
  Abstract(j, p.abstract);
  j.KS("cited_by_api_url",
       "https://api.openalex.org/works?filter=cites:W" + std::to_string(p.openalex));
  j.Key("counts_by_year").Open('[');
  // Counts down from 2024 over three years if lean, otherwise ten, but not past the publication
  // year. A paper of 2023 gets 2024 and 2023; one dated after 2024 gets an empty array.
  for (int y = 2024; y >= std::max(p.year, 2024 - (bulk.lean ? 2 : 9)); --y)
    j.Open('{')
        .KN("year", y)
        .KN("cited_by_count", static_cast<int64_t>((p.idx + static_cast<uint64_t>(y)) % 7))
        .Close('}');
  j.Close(']');
  char updated[40];
  // The version sets the month, so a later copy has a later date. For idx 100 and version 1 this
  // gives 2024-02-17T04:40:40.001300.
  std::snprintf(updated, sizeof updated, "2024-%02d-%02dT%02d:%02d:%02d.%06d", 1 + version % 12,
                1 + static_cast<int>(p.idx % 28), static_cast<int>(p.idx % 24),
                static_cast<int>(p.idx % 60), static_cast<int>(p.idx * 7 % 60),
                static_cast<int>(p.idx * 13 % 1000000));
  j.KS("updated_date", updated);
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", p.year, p.month,
                1 + static_cast<int>(p.idx % 28));
  j.KS("created_date", date);
  j.Close('}');
  // str() returns a reference to a member, which would be copied without the move; j is not used
  // again.
  return std::move(j.str());
}

}  // namespace

std::string OpenAlexUrl(uint64_t id) { return "https://openalex.org/W" + std::to_string(id); }

// Replaces the contents of ids. Citations that do not resolve leave no entry, so the list may be
// shorter than the record's citations, or empty.
void CitingWorkRefs(const World& world, uint64_t i, std::vector<uint64_t>* ids) {
  ids->clear();
  std::vector<Cite> cites;
  world.Citations(i, &cites);
  // The top bit keeps this key apart from any plain record number below 2^63 in the same stream.
  Rng r(world.options().seed, Stream::kCiting, i | (1ull << 63));
  auto add = [&](uint64_t id) {
    if (std::find(ids->begin(), ids->end(), id) == ids->end()) ids->push_back(id);
  };
  for (const Cite& c : cites) {
    // Drawn for each citation, even where it goes unused, so that the number of draws before the
    // trap below depends on the count of citations and not on their targets.
    bool pool_resolves = r.Chance(0.85);
    // The focal paper is tested first, then indices into world.refs(); what remains refers to the
    // pool, of which about 85 percent resolve.
    if (c.target == Cite::kFocal) {
      if (World::Resolves(c.variant)) add(world.focal().openalex);
    } else if (c.target >= 0) {
      if (World::Resolves(c.variant)) add(world.refs()[static_cast<size_t>(c.target)].openalex);
    } else if (pool_resolves) {
      add(1000000000ull + c.pool);
    }
  }
  const std::vector<uint64_t>& traps = world.PrefixTraps();
  // The first traps.size() records each take the trap of their own number, so every trap occurs
  // once those records are written. Later ones take one by a 15 percent chance: with 4 traps,
  // record 9 would get traps[1].
  if (!traps.empty() && (r.Chance(0.15) || i < traps.size())) add(traps[i % traps.size()]);
}

void IrrelevantWorkRefs(const World& world, uint64_t k, std::vector<uint64_t>* ids) {
  ids->clear();
  Rng r(world.options().seed, Stream::kIrrelevant, k | (1ull << 62));
  if (r.Chance(0.3)) return;
  int n = 1 + r.Geometric(24, 300);
  const uint64_t pool = world.pool_size();
  for (int a = 0; a < n; ++a) {
    double x = r.Unit();
    uint64_t id = 1000000000ull +
                  std::min(pool - 1, static_cast<uint64_t>(static_cast<double>(pool) * x * x * x));
    // Repeats are dropped, not redrawn, so the list can hold fewer than n entries.
    if (std::find(ids->begin(), ids->end(), id) == ids->end()) ids->push_back(id);
  }
  const std::vector<uint64_t>& traps = world.PrefixTraps();
  if (!traps.empty() && r.Chance(0.1)) {
    uint64_t id = traps[r.Below(traps.size())];
    if (std::find(ids->begin(), ids->end(), id) == ids->end()) ids->push_back(id);
  }
}

std::string CitingWorkJson(const World& world, uint64_t i, const Bulk& bulk, int version) {
  Paper p = MakePaper(world, i, bulk, false);
  std::vector<uint64_t> refs;
  CitingWorkRefs(world, i, &refs);
  // Chosen by idx and not by version, so copies of a work lack the same fields. Titles are null at
  // idx 5, 42 and 79, DOIs at 3, 14 and 25; idx 190 is the first to lack both.
  bool title_null = p.idx % 37 == 5, doi_null = p.idx % 11 == 3;
  return WorkJson(p, refs, bulk, world.options().seed, version, true, title_null, doi_null);
}

std::string IrrelevantWorkJson(const World& world, uint64_t k, const Bulk& bulk) {
  Paper p = IrrelevantPaper(world, k, bulk);
  if (k % 2 == 1) p.abstract.clear();  // half the works of a snapshot come without abstract
  std::vector<uint64_t> refs;
  IrrelevantWorkRefs(world, k, &refs);
  // DOIs are missing more often than in citing works: idx 1, 5, 9 and so on, with idx 5 lacking
  // the title as well.
  bool title_null = p.idx % 29 == 5, doi_null = p.idx % 4 == 1;
  return WorkJson(p, refs, bulk, world.options().seed, 0, true, title_null, doi_null);
}

std::string FocalWorkJson(const World& world, const Bulk& bulk) {
  Paper p = FocalPaper(world, bulk);
  std::vector<uint64_t> refs;
  // Takes each reference of the world directly, with no resolving step and no prefix IDs added.
  for (const Work& w : world.refs()) refs.push_back(w.openalex);
  return WorkJson(p, refs, bulk, world.options().seed, 0, true, false, false);
}

// Makes a work without its "id" and ids.openalex fields, with title and DOI kept. Adding
// kExtraBase gives it a record number of its own, used for both the paper and its references.
std::string KeylessWorkJson(const World& world, uint64_t extra, const Bulk& bulk) {
  Paper p = MakePaper(world, kExtraBase + extra, bulk, false);
  std::vector<uint64_t> refs;
  CitingWorkRefs(world, kExtraBase + extra, &refs);
  return WorkJson(p, refs, bulk, world.options().seed, 0, false, false, false);
}

// Pastes the works in unchanged, so each must be one complete JSON object. count is reported as
// given and may exceed the number of works on this page; no works give an empty results array.
std::string ApiPage(const std::vector<std::string>& works, uint64_t count, int page, int per_page) {
  std::string s = "{\"meta\":{\"count\":" + std::to_string(count) +
                  ",\"db_response_time_ms\":" + std::to_string(37 + page * 11) +
                  ",\"page\":" + std::to_string(page) +
                  ",\"per_page\":" + std::to_string(per_page) +
                  ",\"groups_count\":null},\"results\":[";
  for (size_t k = 0; k < works.size(); ++k) {
    if (k) s += ',';
    s += works[k];
  }
  s += "],\"group_by\":[]}";
  return s;
}

// Re-indents by scanning characters, without parsing. It expects complete, compact JSON with
// balanced brackets: blanks outside strings would be copied through, and depth must not fall below
// zero because newline casts it to an unsigned length.
std::string Pretty(const std::string& json) {
  std::string out;
  out.reserve(json.size() * 3 / 2);
  int depth = 0;
  bool in_string = false;
  auto newline = [&] {
    out += '\n';
    out.append(static_cast<size_t>(depth) * 2, ' ');
  };
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (in_string) {
      out += c;
      // Copies the escaped character along with its backslash, so that an escaped quote does not
      // end the string.
      if (c == '\\')
        out += json[++i];
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        // Keeps an empty object or array together as {} or [] and leaves depth alone, since its
        // closing bracket is consumed here.
        if (i + 1 < json.size() && (json[i + 1] == '}' || json[i + 1] == ']')) {
          out += json[++i];
          break;
        }
        ++depth;
        newline();
        break;
      case '}':
      case ']':
        // Lowered before the line break, so that the closing bracket lines up with the line that
        // opened it.
        --depth;
        newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  out += '\n';
  return out;
}

}  // namespace kebo::gen
