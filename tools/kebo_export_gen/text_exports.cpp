#include "text_exports.h"

#include <cstdio>

namespace kebo::gen {

namespace {

constexpr size_t kWrapColumn = 76;

std::string Join(const std::vector<std::string>& v, const char* sep) {
  std::string s;
  for (const std::string& x : v) {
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
  for (size_t i = 0; i < entries.size(); ++i) {
    *out += i == 0 ? tag : "  ";
    *out += ' ';
    *out += entries[i];
    *out += eol;
  }
}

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
    for (size_t k : a.authors) {
      if (!names.empty()) names += "; ";
      names += p.authors[k].surname + ", " + p.authors[k].given;
    }
    v.push_back("[" + names + "] " + a.text + ".");
  }
  return v;
}

std::string Reprint(const Paper& p) {
  const Author& a = p.authors[0];
  return a.surname + ", " + a.initials + " (corresponding author), " + p.addresses[0].text + ".";
}

std::string Date(const Paper& p) {
  std::string d = MonthName(p.month);
  if (p.idx % 3 == 0) d += " " + std::to_string(1 + p.idx % 28);
  return d;
}

// The field values both text kinds carry, by tag.
struct Values {
  std::vector<std::string> au, af, c1, cr;
  std::string ti, so, de, id, ab, rp, em, fu, fx, nr, tc, z9, u1, u2, pu, pi, pa, sn, ei, j9, ji,
      pd, py, vl, is, bp, ep, di, pg, wc, sc, ga, ut, da, la, dt;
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
  v.ti = p.title;
  v.so = j.name;
  v.la = p.language;
  v.dt = p.doc_type;
  v.de = Join(p.keywords, "; ");
  v.id = Join(p.keywords_plus, "; ");
  v.ab = p.abstract;
  v.rp = Reprint(p);
  v.em = Join(p.emails, "; ");
  v.fu = p.funding;
  v.fx = p.funding_text;
  v.nr = std::to_string(p.refs.size());
  v.tc = std::to_string(p.times_cited);
  v.z9 = std::to_string(p.times_cited + static_cast<int>(p.idx % 3));
  v.u1 = std::to_string(p.usage_180);
  v.u2 = std::to_string(p.usage_since);
  v.pu = j.publisher;
  v.pi = j.publisher_city;
  v.pa = j.publisher_address;
  v.sn = j.issn;
  v.ei = j.eissn;
  v.j9 = j.j9;
  v.ji = j.ji;
  v.pd = Date(p);
  v.py = std::to_string(p.year);
  v.vl = std::to_string(p.volume);
  v.is = std::to_string(p.issue);
  v.bp = std::to_string(p.first_page);
  v.ep = std::to_string(p.last_page);
  v.di = p.doi;
  v.pg = std::to_string(p.last_page - p.first_page + 1);
  v.wc = j.category;
  v.sc = j.area;
  v.ga = p.ga;
  v.ut = p.ut;
  v.da = p.date_added;
  return v;
}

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
  s.reserve(12000);
  Field(&s, "PT", "J", eol);
  Lines(&s, "AU", v.au, eol);
  Lines(&s, "AF", v.af, eol);
  Wrapped(&s, "TI", v.ti, eol);
  Wrapped(&s, "SO", v.so, eol);
  Field(&s, "LA", v.la, eol);
  Field(&s, "DT", v.dt, eol);
  Wrapped(&s, "DE", v.de, eol);
  Wrapped(&s, "ID", v.id, eol);
  Field(&s, "AB", v.ab, eol);
  Lines(&s, "C1", v.c1, eol);
  Field(&s, "RP", v.rp, eol);
  Field(&s, "EM", v.em, eol);
  Wrapped(&s, "FU", v.fu, eol);
  Wrapped(&s, "FX", v.fx, eol);
  Lines(&s, "CR", v.cr, eol);
  Field(&s, "NR", v.nr, eol);
  Field(&s, "TC", v.tc, eol);
  Field(&s, "Z9", v.z9, eol);
  Field(&s, "U1", v.u1, eol);
  Field(&s, "U2", v.u2, eol);
  Field(&s, "PU", v.pu, eol);
  Field(&s, "PI", v.pi, eol);
  Field(&s, "PA", v.pa, eol);
  Field(&s, "SN", v.sn, eol);
  Field(&s, "EI", v.ei, eol);
  Field(&s, "J9", v.j9, eol);
  Field(&s, "JI", v.ji, eol);
  Field(&s, "PD", v.pd, eol);
  Field(&s, "PY", v.py, eol);
  Field(&s, "VL", v.vl, eol);
  Field(&s, "IS", v.is, eol);
  Field(&s, "BP", v.bp, eol);
  Field(&s, "EP", v.ep, eol);
  Field(&s, "DI", v.di, eol);
  Field(&s, "PG", v.pg, eol);
  Field(&s, "WC", v.wc, eol);
  Field(&s, "SC", v.sc, eol);
  Field(&s, "GA", v.ga, eol);
  Field(&s, "UT", v.ut, eol);
  Field(&s, "DA", v.da, eol);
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
    if (i) s += '\t';
    s += kColumns[i];
  }
  s += style.eol;
  return s;
}

std::string TabRow(const Paper& p, const TextStyle& style) {
  Values v = ValuesOf(p);
  std::string c1;
  for (const std::string& a : v.c1) c1 += (c1.empty() ? "" : "; ") + a;
  std::string s;
  s.reserve(12000);
  for (const char* col : kColumns) {
    std::string t = col;
    std::string value;
    if (t == "PT")
      value = "J";
    else if (t == "AU")
      value = Join(v.au, "; ");
    else if (t == "AF")
      value = Join(v.af, "; ");
    else if (t == "TI")
      value = v.ti;
    else if (t == "SO")
      value = v.so;
    else if (t == "LA")
      value = v.la;
    else if (t == "DT")
      value = v.dt;
    else if (t == "DE")
      value = v.de;
    else if (t == "ID")
      value = v.id;
    else if (t == "AB")
      value = v.ab;
    else if (t == "C1")
      value = c1;
    else if (t == "RP")
      value = v.rp;
    else if (t == "EM")
      value = v.em;
    else if (t == "FU")
      value = v.fu;
    else if (t == "FX")
      value = v.fx;
    else if (t == "CR")
      value = Join(v.cr, "; ");
    else if (t == "NR")
      value = v.nr;
    else if (t == "TC")
      value = v.tc;
    else if (t == "Z9")
      value = v.z9;
    else if (t == "U1")
      value = v.u1;
    else if (t == "U2")
      value = v.u2;
    else if (t == "PU")
      value = v.pu;
    else if (t == "PI")
      value = v.pi;
    else if (t == "PA")
      value = v.pa;
    else if (t == "SN")
      value = v.sn;
    else if (t == "EI")
      value = v.ei;
    else if (t == "J9")
      value = v.j9;
    else if (t == "JI")
      value = v.ji;
    else if (t == "PD")
      value = v.pd;
    else if (t == "PY")
      value = v.py;
    else if (t == "VL")
      value = v.vl;
    else if (t == "IS")
      value = v.is;
    else if (t == "BP")
      value = v.bp;
    else if (t == "EP")
      value = v.ep;
    else if (t == "DI")
      value = v.di;
    else if (t == "PG")
      value = v.pg;
    else if (t == "WC")
      value = v.wc;
    else if (t == "SC")
      value = v.sc;
    else if (t == "GA")
      value = v.ga;
    else if (t == "DA")
      value = v.da;
    else if (t == "UT")
      value = v.ut;
    s += value;
    s += '\t';  // after every field, the last one too: rows end with one TAB more
  }
  s += style.eol;
  return s;
}

std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

}  // namespace kebo::gen
