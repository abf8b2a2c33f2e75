/*
 * Builds the text of generated papers in three shapes: tagged records, tab-delimited rows and
 * Scopus CSV in an older and a newer form. The first two share ValuesOf, which gathers a paper's
 * values by tag; a table of tags or columns then decides their order and layout. The Scopus rows
 * ask ScopusValue for one column at a time instead. The functions return strings and keep no
 * state, so the caller writes the header first, then the records, and for tagged text the footer
 * last.
 */
#include "text_exports.h"

#include <cstdio>
#include <iterator>
#include <map>

namespace kebo::gen {

namespace {

// Counted in bytes, with the three columns of tag or indent included.
constexpr size_t kWrapColumn = 76;

std::string Join(const std::vector<std::string>& v, const char* sep) {
  std::string s;
  for (const std::string& x : v) {
    // Tests the result and not the position: empty entries at the front add no separator, later
    // ones do, so {"a", "", "b"} joined by "; " gives "a; ; b".
    if (!s.empty()) s += sep;
    s += x;
  }
  return s;
}

// "TG value" with the value wrapped at blanks onto lines that start with three blanks.
void Wrapped(std::string* out, const char* tag, const std::string& value, const char* eol) {
  if (value.empty()) return;
  *out += tag;
  *out += ' ';
  size_t col = 3, start = 0;
  while (start < value.size()) {
    size_t end = value.find(' ', start);
    if (end == std::string::npos) end = value.size();
    size_t len = end - start;
    // At column 70 a word of 5 bytes ends at 76 and stays; one of 6 would reach 77 and moves to a
    // new line. The test for col > 3 keeps a word longer than a line from leaving an empty line
    // before it; such a word is written whole.
    if (col > 3 && col + 1 + len > kWrapColumn) {
      *out += eol;
      *out += "   ";
      col = 3;
    } else if (col > 3) {
      *out += ' ';
      ++col;
    }
    out->append(value, start, len);
    col += len;
    start = end + 1;
  }
  *out += eol;
}

// "TG first" and each further entry on a line of its own.
void Lines(std::string* out, const char* tag, const std::vector<std::string>& entries,
           const char* eol) {
  // Two blanks in place of the tag plus the separating blank give the same three-blank indent as
  // in Wrapped. An empty list writes nothing.
  for (size_t i = 0; i < entries.size(); ++i) {
    *out += i == 0 ? tag : "  ";
    *out += ' ';
    *out += entries[i];
    *out += eol;
  }
}

// The value stays on one line whatever its length, so it must not contain a line end.
void Field(std::string* out, const char* tag, const std::string& value, const char* eol) {
  if (value.empty()) return;
  *out += tag;
  *out += ' ';
  *out += value;
  *out += eol;
}

std::vector<std::string> Addresses(const Paper& p) {
  std::vector<std::string> v;
  for (const Paper::Address& a : p.addresses) {
    std::string names;
    // The numbers in a.authors index p.authors, giving entries such as "[Smith, John; Lee, Ann]
    // Univ X, City.".
    for (size_t k : a.authors) {
      if (!names.empty()) names += "; ";
      names += p.authors[k].surname + ", " + p.authors[k].given;
    }
    v.push_back("[" + names + "] " + a.text + ".");
  }
  return v;
}

// A paper needs at least one author and one address, since the first of each is read
// unconditionally; through ValuesOf this holds for tagged records and tab-delimited rows alike.
std::string Reprint(const Paper& p) {
  const Author& a = p.authors[0];
  return a.surname + ", " + a.initials + " (corresponding author), " + p.addresses[0].text + ".";
}

std::string Date(const Paper& p) {
  std::string d = MonthName(p.month);
  // GCC 12 inlines the concatenation and then warns that its copy may overlap itself by
  // some 2^63 bytes, which no string can reach: a false alarm of -Wrestrict under optimisation.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
  // One paper in three gets a day: idx 30 gives 1 + 30 % 28 = 3. Days run from 1 to 28, so each
  // exists in February too.
  if (p.idx % 3 == 0) d += " " + std::to_string(1 + p.idx % 28);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  return d;
}

// The field values both text kinds carry, by tag: entries of the fields that have several
// (one a line in tagged records, "; " between them in tab-delimited rows), text of the others.
struct Values {
  std::vector<std::string> au, af, c1, cr;
  std::map<std::string, std::string> text;

  // The pointer leads into this object and lasts only as long as it does. Null tells the caller to
  // use Text instead.
  const std::vector<std::string>* Entries(const std::string& tag) const {
    if (tag == "AU") return &au;
    if (tag == "AF") return &af;
    if (tag == "C1") return &c1;
    if (tag == "CR") return &cr;
    return nullptr;
  }
  // A tag without a value gives an empty string, which is how tab-delimited columns that nothing
  // fills stay empty.
  std::string Text(const std::string& tag) const {
    auto it = text.find(tag);
    return it == text.end() ? std::string() : it->second;
  }
};

Values ValuesOf(const Paper& p) {
  const Journal& j = Journals()[static_cast<size_t>(p.journal)];
  Values v;
  for (const Author& a : p.authors) {
    v.au.push_back(AuField(a));
    v.af.push_back(AfField(a));
  }
  v.c1 = Addresses(p);
  v.cr = p.refs;
  std::string c3;
  for (const Paper::Address& a : p.addresses) {
    // The institution is the text before the first comma, or the whole address without one; the
    // search below lists a repeated institution once.
    std::string inst = a.text.substr(0, a.text.find(','));
    if (c3.find(inst) == std::string::npos) c3 += (c3.empty() ? "" : "; ") + inst;
  }
  // NR is the size of the list CR is written from, so the two agree. PG counts both end pages: 10
  // to 14 gives 5.
  v.text = {
      {"PT", "J"},
      {"TI", p.title},
      {"SO", j.name},
      {"LA", p.language},
      {"DT", p.doc_type},
      {"DE", Join(p.keywords, "; ")},
      {"ID", Join(p.keywords_plus, "; ")},
      {"AB", p.abstract},
      {"C3", c3},
      {"RP", Reprint(p)},
      {"EM", Join(p.emails, "; ")},
      {"RI", Join(p.researchers, "; ")},
      {"OI", Join(p.orcids, "; ")},
      {"FU", p.funding},
      {"FX", p.funding_text},
      {"NR", std::to_string(p.refs.size())},
      {"TC", std::to_string(p.times_cited)},
      {"Z9", std::to_string(p.times_cited + static_cast<int>(p.idx % 3))},
      {"U1", std::to_string(p.usage_180)},
      {"U2", std::to_string(p.usage_since)},
      {"PU", j.publisher},
      {"PI", j.publisher_city},
      {"PA", j.publisher_address},
      {"SN", j.issn},
      {"EI", j.eissn},
      {"J9", j.j9},
      {"JI", j.ji},
      {"PD", Date(p)},
      {"PY", std::to_string(p.year)},
      {"VL", std::to_string(p.volume)},
      {"IS", std::to_string(p.issue)},
      {"BP", std::to_string(p.first_page)},
      {"EP", std::to_string(p.last_page)},
      {"DI", p.doi},
      {"PG", std::to_string(p.last_page - p.first_page + 1)},
      {"WC", j.category},
      {"SC", j.area},
      {"GA", p.ga},
      {"UT", p.ut},
      {"DA", p.date_added},
  };
  return v;
}

// The fields of a tagged record in order, and how each is written: 'f' one line, 'w' wrapped
// over continuation lines, 'e' one entry a line.
struct TaggedField {
  const char* tag;
  char how;
};
// Records come out in this order. A tag marked 'e' must be one that Values::Entries knows, because
// TaggedRecord dereferences the result untested; a tag marked otherwise is read from the text map.
const TaggedField kTaggedOrder[] = {
    {"PT", 'f'}, {"AU", 'e'}, {"AF", 'e'}, {"TI", 'w'}, {"SO", 'w'}, {"LA", 'f'}, {"DT", 'f'},
    {"DE", 'w'}, {"ID", 'w'}, {"AB", 'f'}, {"C1", 'e'}, {"C3", 'w'}, {"RP", 'f'}, {"EM", 'f'},
    {"RI", 'w'}, {"OI", 'w'}, {"FU", 'w'}, {"FX", 'w'}, {"CR", 'e'}, {"NR", 'f'}, {"TC", 'f'},
    {"Z9", 'f'}, {"U1", 'f'}, {"U2", 'f'}, {"PU", 'f'}, {"PI", 'f'}, {"PA", 'f'}, {"SN", 'f'},
    {"EI", 'f'}, {"J9", 'f'}, {"JI", 'f'}, {"PD", 'f'}, {"PY", 'f'}, {"VL", 'f'}, {"IS", 'f'},
    {"BP", 'f'}, {"EP", 'f'}, {"DI", 'f'}, {"PG", 'f'}, {"WC", 'f'}, {"SC", 'f'}, {"GA", 'f'},
    {"UT", 'f'}, {"DA", 'f'},
};

}  // namespace

std::string TaggedHeader(const TextStyle& style) {
  std::string s = style.bom ? "\xEF\xBB\xBF" : "";
  s += std::string("FN Citation index export (generated)") + style.eol;
  s += std::string("VR 1.0") + style.eol;
  return s;
}

std::string TaggedFooter(const TextStyle& style) { return std::string("EF") + style.eol; }

std::string TaggedRecord(const Paper& p, const TextStyle& style, bool with_er) {
  const char* eol = style.eol;
  Values v = ValuesOf(p);
  std::string s;
  s.reserve(16000);
  for (const TaggedField& f : kTaggedOrder) {
    if (f.how == 'e')
      Lines(&s, f.tag, *v.Entries(f.tag), eol);
    else if (f.how == 'w')
      Wrapped(&s, f.tag, v.Text(f.tag), eol);
    else
      Field(&s, f.tag, v.Text(f.tag), eol);
  }
  if (with_er) s += std::string("ER") + eol;
  s += eol;
  return s;
}

namespace {
// The columns of the tab-delimited export, in its order; those this generator fills are named
// in TabRow, the others stay empty as they do for most records.
const char* const kColumns[] = {
    "PT", "AU", "BA", "BE", "GP", "AF", "BF", "CA", "TI", "SO", "SE", "BS", "LA", "DT", "CT",
    "CY", "CL", "SP", "HO", "DE", "ID", "AB", "C1", "C3", "RP", "EM", "RI", "OI", "FU", "FP",
    "FX", "CR", "NR", "TC", "Z9", "U1", "U2", "PU", "PI", "PA", "SN", "EI", "BN", "J9", "JI",
    "PD", "PY", "VL", "IS", "PN", "SU", "SI", "MA", "BP", "EP", "AR", "DI", "DL", "D2", "EA",
    "PG", "WC", "WE", "SC", "GA", "PM", "OA", "HC", "HP", "DA", "UT"};
}  // namespace

std::string TabHeader(const TextStyle& style) {
  std::string s = style.bom ? "\xEF\xBB\xBF" : "";
  for (size_t i = 0; i < sizeof kColumns / sizeof *kColumns; ++i) {
    // TABs stand only between names: 71 columns make 70 TABs here, against 71 in a row from
    // TabRow.
    if (i) s += '\t';
    s += kColumns[i];
  }
  s += style.eol;
  return s;
}

// Values go in unquoted, so a TAB or line end inside one would shift the columns after it.
std::string TabRow(const Paper& p, const TextStyle& style) {
  Values v = ValuesOf(p);
  std::string s;
  s.reserve(16000);
  for (const char* col : kColumns) {
    const std::vector<std::string>* entries = v.Entries(col);
    s += entries ? Join(*entries, "; ") : v.Text(col);
    s += '\t';  // after every field, the last one too: rows end with one TAB more
  }
  s += style.eol;
  return s;
}

std::string CsvField(const std::string& s) {
  // A plain value passes unchanged; a,"b" becomes "a,""b""", with inner quotes doubled so that a
  // reader does not end the field early.
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

namespace {

// Header and rows both walk this list, which keeps names and values in step. A name must match a
// comparison in ScopusValue to the letter, otherwise its column is empty, as "Art. No." is.
const char* const kScopusNewer[] = {"Authors",
                                    "Author full names",
                                    "Author(s) ID",
                                    "Title",
                                    "Year",
                                    "Source title",
                                    "Volume",
                                    "Issue",
                                    "Art. No.",
                                    "Page start",
                                    "Page end",
                                    "Page count",
                                    "Cited by",
                                    "DOI",
                                    "Link",
                                    "Affiliations",
                                    "Authors with affiliations",
                                    "Abstract",
                                    "Author Keywords",
                                    "Index Keywords",
                                    "Funding Details",
                                    "Funding Texts",
                                    "References",
                                    "Correspondence Address",
                                    "Publisher",
                                    "ISSN",
                                    "Language of Original Document",
                                    "Abbreviated Source Title",
                                    "Document Type",
                                    "Publication Stage",
                                    "Open Access",
                                    "Source",
                                    "EID"};
// Lacks the full names, author IDs and funding columns of the newer list and says "Access Type"
// where that says "Open Access".
const char* const kScopusOlder[] = {"Authors",
                                    "Title",
                                    "Year",
                                    "Source title",
                                    "Volume",
                                    "Issue",
                                    "Art. No.",
                                    "Page start",
                                    "Page end",
                                    "Page count",
                                    "Cited by",
                                    "DOI",
                                    "Link",
                                    "Affiliations",
                                    "Authors with affiliations",
                                    "Abstract",
                                    "Author Keywords",
                                    "Index Keywords",
                                    "References",
                                    "Correspondence Address",
                                    "Publisher",
                                    "ISSN",
                                    "Language of Original Document",
                                    "Abbreviated Source Title",
                                    "Document Type",
                                    "Publication Stage",
                                    "Access Type",
                                    "Source",
                                    "EID"};

// "JA" becomes "J.A.". A dot follows each byte, so a letter of several UTF-8 bytes would be torn
// apart.
std::string DottedInitials(const std::string& initials) {
  std::string s;
  for (char c : initials) {
    s += c;
    s += '.';
  }
  return s;
}

std::string Quoted(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

// The value of a Scopus column for a paper.
std::string ScopusValue(const Paper& p, const std::string& col, bool old) {
  const Journal& j = Journals()[static_cast<size_t>(p.journal)];
  const std::string eid = ScopusEid(p);
  if (col == "Authors") return ScopusAuthors(p, old);
  if (col == "Author full names") {
    std::string s;
    for (size_t k = 0; k < p.authors.size(); ++k) {
      if (k) s += "; ";
      // The number depends only on idx and the author's position: idx 10 gives 57100000070 for the
      // first author and 57100000071 for the second.
      s += p.authors[k].surname + ", " + p.authors[k].given + " (" +
           std::to_string(57100000000ull + (p.idx * 7 + k) % 900000000ull) + ")";
    }
    return s;
  }
  if (col == "Author(s) ID") {
    std::string s;
    for (size_t k = 0; k < p.authors.size(); ++k) {
      if (k) s += ";";
      // The same formula as in the full names, so that the two columns agree; change them
      // together. The separator here has no blank.
      s += std::to_string(57100000000ull + (p.idx * 7 + k) % 900000000ull);
    }
    return s;
  }
  if (col == "Title") return p.title;
  if (col == "Year") return std::to_string(p.year);
  if (col == "Source title") return j.title_case;
  if (col == "Volume") return std::to_string(p.volume);
  // Issues are missing now and then, as in real exports.
  if (col == "Issue") return p.idx % 9 == 4 && p.idx != 800000000ull ? "" : std::to_string(p.issue);
  if (col == "Page start") return std::to_string(p.first_page);
  if (col == "Page end") return std::to_string(p.last_page);
  if (col == "Page count") return std::to_string(p.last_page - p.first_page + 1);
  if (col == "Cited by") return p.times_cited ? std::to_string(p.times_cited) : "";
  if (col == "DOI") return p.doi;
  if (col == "Link") {
    // The last number is derived from idx alone and has at most 11 digits, so a paper gets the
    // same one each time.
    return "https://www.scopus.com/inward/record.uri?eid=" + eid + "&doi=" + p.doi +
           "&partnerID=40&md5=" + std::to_string(Mix64(p.idx) % 100000000000ull);
  }
  if (col == "Affiliations") {
    std::string s;
    for (const Paper::Address& a : p.addresses) s += (s.empty() ? "" : "; ") + a.text;
    return s;
  }
  if (col == "Authors with affiliations") {
    std::string s;
    // Goes address by address, so an author with two addresses appears twice, once with each.
    for (const Paper::Address& a : p.addresses)
      for (size_t k : a.authors)
        s += (s.empty() ? "" : "; ") + p.authors[k].surname + ", " +
             DottedInitials(p.authors[k].initials) + ", " + a.text;
    return s;
  }
  if (col == "Abstract") {
    if (p.abstract.empty()) return "[No abstract available]";
    // Publishers' notices stand on a line of their own: a line end inside the quoted field.
    if (p.idx % 4 == 0)
      return p.abstract + "\n\xC2\xA9 " + std::to_string(p.year) + " " + j.publisher;
    return p.abstract;
  }
  if (col == "Author Keywords") return Join(p.keywords, "; ");
  if (col == "Index Keywords") return Join(p.keywords_plus, "; ");
  if (col == "Funding Details") return p.funding;
  if (col == "Funding Texts") return p.funding_text;
  if (col == "References") return Join(p.refs, "; ");
  if (col == "Correspondence Address") {
    const Author& a = p.authors[0];
    return a.surname + ", " + DottedInitials(a.initials) + "; " + p.addresses[0].text +
           "; email: " + (p.emails.empty() ? std::string() : p.emails[0]);
  }
  if (col == "Publisher") return j.publisher;
  if (col == "ISSN") {
    std::string s;
    for (char c : j.issn)
      if (c != '-') s += c;
    return s;
  }
  if (col == "Language of Original Document") return p.language;
  if (col == "Abbreviated Source Title") return j.ji;
  if (col == "Document Type") {
    return p.doc_type == "Proceedings Paper" ? "Conference Paper" : p.doc_type;
  }
  if (col == "Publication Stage") return "Final";
  if (col == "Open Access" || col == "Access Type") {
    return p.idx % 5 == 0 ? "All Open Access; Gold Open Access" : "";
  }
  if (col == "Source") return "Scopus";
  if (col == "EID") return eid;
  return "";
}

}  // namespace

std::string ScopusEid(const Paper& p) {
  if (p.ut.empty()) return "";
  // Takes the last ten characters: a ut ending in "000123456789" gives "2-s2.0-80123456789". A ut
  // that is not empty must have at least ten, since a shorter one makes the subtraction wrap and
  // substr throw.
  return "2-s2.0-8" + p.ut.substr(p.ut.size() - 10);
}

// The older form separates authors by ", " and the newer by "; ". When idx % 97 is 13 (13, 110,
// 207) the joined names are dropped for the placeholder, while the other author columns still list
// them.
std::string ScopusAuthors(const Paper& p, bool old) {
  std::string s;
  for (const Author& a : p.authors) {
    if (!s.empty()) s += old ? ", " : "; ";
    s += a.surname + " " + DottedInitials(a.initials);
  }
  // Now and then a record without authors.
  if (p.idx % 97 == 13) return "[No author name available]";
  return s;
}

std::string ScopusHeader(bool old) {
  // The newer form starts with a byte order mark and ends its lines with CR LF; the older has no
  // mark and a bare LF.
  std::string s = old ? "" : "\xEF\xBB\xBF";
  bool first = true;
  // The lists differ in length and so in type; copying either into a vector gives the conditional
  // one common type.
  for (const char* c :
       old ? std::vector<const char*>(std::begin(kScopusOlder), std::end(kScopusOlder))
           : std::vector<const char*>(std::begin(kScopusNewer), std::end(kScopusNewer))) {
    if (!first) s += ',';
    first = false;
    s += old ? std::string(c) : Quoted(c);
  }
  s += old ? "\n" : "\r\n";
  return s;
}

// The flag old must be the same as for ScopusHeader, or the values fall under the wrong names.
std::string ScopusRow(const Paper& p, bool old) {
  std::string s;
  s.reserve(16000);
  bool first = true;
  // first is captured by reference, so it carries over from call to call and puts commas only
  // between fields.
  auto put = [&](const char* col) {
    if (!first) s += ',';
    first = false;
    const std::string v = ScopusValue(p, col, old);
    s += old ? CsvField(v) : Quoted(v);
  };
  if (old) {
    for (const char* c : kScopusOlder) put(c);
  } else {
    for (const char* c : kScopusNewer) put(c);
  }
  s += old ? "\n" : "\r\n";
  return s;
}

}  // namespace kebo::gen
