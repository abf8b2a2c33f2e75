/*
 * Builds the made-up text of a bibliographic export from fixed word tables: journals, DOIs, names,
 * titles, abstracts, keywords, addresses, funding notes and book titles. Journals builds its
 * entries once from constant Rng arguments, and MakeDoi forms a DOI from such an entry. The
 * functions that take an Rng draw from the caller's generator, so their results depend on its
 * state and on the order of calls; adding or moving a draw shifts what comes after it. The case
 * helpers change ASCII letters only, which leaves the bytes of UTF-8 sequences alone.
 */
#include "text.h"

#include <cstdio>

namespace kebo::gen {

namespace {

// The two texts are equal where the short title keeps the word whole, as with POLICY and URBAN;
// BuildJournals then adds no period.
struct Word {
  const char* full;
  const char* abbrev;
};

// Topic words of journal names with their abbreviations in references.
const Word kTopics[] = {
    {"INNOVATION", "INNOV"},     {"DYNAMICS", "DYN"},     {"QUANTITATIVE", "QUANT"},
    {"DISCOVERY", "DISCOV"},     {"SCIENCE", "SCI"},      {"STUDIES", "STUD"},
    {"POLICY", "POLICY"},        {"RESEARCH", "RES"},     {"INFORMATION", "INF"},
    {"SYSTEMS", "SYST"},         {"MATERIALS", "MATER"},  {"CHEMISTRY", "CHEM"},
    {"PHYSICS", "PHYS"},         {"BIOLOGY", "BIOL"},     {"ECONOMICS", "ECON"},
    {"MANAGEMENT", "MANAGE"},    {"APPLIED", "APPL"},     {"THEORETICAL", "THEOR"},
    {"COMPUTATIONAL", "COMPUT"}, {"MOLECULAR", "MOL"},    {"ENVIRONMENTAL", "ENVIRON"},
    {"CLINICAL", "CLIN"},        {"ENGINEERING", "ENG"},  {"NETWORKS", "NETW"},
    {"METRICS", "METR"},         {"KNOWLEDGE", "KNOWL"},  {"ORGANIZATION", "ORGAN"},
    {"TECHNOLOGY", "TECHNOL"},   {"ECOLOGY", "ECOL"},     {"NEUROSCIENCE", "NEUROSCI"},
    {"GEOSCIENCE", "GEOSCI"},    {"STATISTICS", "STAT"},  {"MATHEMATICS", "MATH"},
    {"EVOLUTION", "EVOL"},       {"MICROBIAL", "MICROB"}, {"PLANETARY", "PLANET"},
    {"COGNITIVE", "COGN"},       {"URBAN", "URBAN"},      {"MARINE", "MAR"},
    {"PHOTONICS", "PHOTON"},
};

// Columns are name, city and address. Journals take the rows in turn, so with six rows journals 0
// and 6 share a publisher, and a seventh row would move journal 6 to it.
const char* const kPublishers[][3] = {
    {"HALLWORTH ACADEMIC", "OXBRIDGE", "12 FENWICK LANE, OXBRIDGE OX9 4QT, ENGLAND"},
    {"NORTHGATE SCIENTIFIC PRESS", "AMSTERVELD", "KADEWEG 40, 1017 AMSTERVELD, NETHERLANDS"},
    {"BLUE HERON PUBL", "LAKEPORT", "880 HARBOR ST, LAKEPORT, MI 49040 USA"},
    {"VERLAG KESSELBERG", "NEUSTADT", "AM MARKT 7, 67433 NEUSTADT, GERMANY"},
    {"PACIFIC RIM SCHOLARLY", "PORT ALDEN", "3-5 QUAY RD, PORT ALDEN 2071, AUSTRALIA"},
    {"SOC QUANTITATIVE STUDIES", "WESTBROOK", "1 COLLEGE GREEN, WESTBROOK, MA 02155 USA"},
};

// A category and its research area. One draw picks the row, so the two agree in each journal;
// several categories may share an area, as Management and Economics do.
const char* const kCategories[][2] = {
    {"Information Science & Library Science", "Information Science & Library Science"},
    {"Management", "Business & Economics"},
    {"Economics", "Business & Economics"},
    {"Physics, Applied", "Physics"},
    {"Chemistry, Multidisciplinary", "Chemistry"},
    {"Biology", "Life Sciences & Biomedicine - Other Topics"},
    {"Computer Science, Interdisciplinary Applications", "Computer Science"},
    {"Environmental Sciences", "Environmental Sciences & Ecology"},
    {"Materials Science, Multidisciplinary", "Materials Science"},
    {"Neurosciences", "Neurosciences & Neurology"},
    {"Multidisciplinary Sciences", "Science & Technology - Other Topics"},
    {"Statistics & Probability", "Mathematics"},
};

// Leaves the first byte alone and lowers the capitals after it, so it suits a single word that
// starts with a capital: INNOV gives Innov. TitleCase is the one for text of several words.
std::string TitleWord(const std::string& upper) {
  std::string w = upper;
  for (size_t i = 1; i < w.size(); ++i)
    if (w[i] >= 'A' && w[i] <= 'Z') w[i] = static_cast<char>(w[i] - 'A' + 'a');
  return w;
}

// Uses a generator of its own with constant arguments, so the journals don't vary with the
// caller's random state. The topic picks and the fields set in add share that generator: one more
// draw in either place alters the journals that follow. Position matters too, since out.size()
// chooses the publisher, the DOI style and the prefix range before the entry is pushed.
std::vector<Journal> BuildJournals() {
  std::vector<Journal> out;
  Rng rng(0x4B45424F, Stream::kJournal, 0);
  auto add = [&](const std::string& name, const std::string& j9, const std::string& ji) {
    Journal j;
    j.name = name;
    j.j9 = j9;
    j.ji = ji;
    // Title case with the small words in lower case.
    std::string tc, word;
    // Moves the collected word to tc, with a blank before all but the first. It runs at each blank
    // and once after the loop, because no blank follows the last word. An empty word is dropped,
    // so double blanks would leave no gap.
    auto flush = [&] {
      if (word.empty()) return;
      std::string t = TitleWord(word);
      // The tc.empty() test keeps a small word capitalised at the start of a name. Setting bit
      // 0x20 lowers an ASCII capital and is right for letters only, which is all these four words
      // hold.
      if (!tc.empty() && (word == "OF" || word == "IN" || word == "AND" || word == "THE"))
        for (char& c : t) c = static_cast<char>(c | 0x20);
      if (!tc.empty()) tc += ' ';
      tc += t;
      word.clear();
    };
    for (char c : name) {
      if (c == ' ')
        flush();
      else
        word += c;
    }
    flush();
    j.title_case = tc;
    // The code is the first letter of each word of j9 in lower case, up to six: J INNOV DYN gives
    // jid. Two journals can share a code, so the DOI prefix has to keep them apart.
    for (size_t i = 0; i < j9.size() && j.code.size() < 6; ++i)
      if (j9[i] >= 'A' && j9[i] <= 'Z' && (i == 0 || j9[i - 1] == ' '))
        j.code += static_cast<char>(j9[i] | 0x20);
    const char* const* pub = kPublishers[out.size() % (sizeof kPublishers / sizeof *kPublishers)];
    j.publisher = pub[0];
    j.publisher_city = pub[1];
    j.publisher_address = pub[2];
    char buf[64];
    // Seven digits and a last character that is the number modulo 11, with X for 10. 1234567
    // leaves 4 and gives 1234-5674; the electronic one adds 17, and 1234584 leaves 10 and gives
    // 1234-584X.
    unsigned issn = 1000000 + static_cast<unsigned>(rng.Below(8999999));
    std::snprintf(buf, sizeof buf, "%04u-%03u%c", issn / 1000, issn % 1000,
                  "0123456789X"[issn % 11]);
    j.issn = buf;
    std::snprintf(buf, sizeof buf, "%04u-%03u%c", (issn + 17) / 1000, (issn + 17) % 1000,
                  "0123456789X"[(issn + 17) % 11]);
    j.eissn = buf;
    // One registrant prefix per journal, so that DOIs of different journals never meet.
    std::snprintf(
        buf, sizeof buf, "10.%u",
        40000u + static_cast<unsigned>(out.size()) * 131u + static_cast<unsigned>(rng.Below(100)));
    // The step of 131 is wider than the random part, so the ranges can't overlap: journal 0 falls
    // in 40000 to 40099, journal 1 in 40131 to 40230.
    j.doi_prefix = buf;
    // The style follows the position, so any five journals in a row cover all five cases of
    // MakeDoi.
    j.doi_style = static_cast<int>(out.size() % 5);
    const char* const* cat = kCategories[rng.Below(sizeof kCategories / sizeof *kCategories)];
    j.category = cat[0];
    j.area = cat[1];
    // The sum can pass 4294967295, so it has to be worked out in 64 bits.
    j.source_id = 4210000000ull + rng.Below(99999999);
    out.push_back(j);
  };
  // Added first, this journal has position 0 and with it DOI style 0 and the first publisher. It
  // also blocks a random repeat of itself: INNOVATION and DYNAMICS in case 0 below form the same
  // name, which the taken test turns down.
  add("JOURNAL OF INNOVATION DYNAMICS", "J INNOV DYN", "J. Innov. Dyn.");
  const size_t n_topics = sizeof kTopics / sizeof *kTopics;
  // A rejected candidate costs only its draws. The 40 topics give 40 * 39 ordered pairs in seven
  // patterns, far more than 48 names; a table cut to a few words could leave this loop without an
  // end.
  while (out.size() < 48) {
    const Word& a = kTopics[rng.Below(n_topics)];
    const Word& b = kTopics[rng.Below(n_topics)];
    // Both references point into kTopics, so equal addresses mean that the same row was drawn
    // twice.
    if (&a == &b) continue;
    std::string af = a.full, bf = b.full, aa = a.abbrev, ba = b.abbrev;
    // The period marks a shortened word: SCIENCE gives Sci. but POLICY stays Policy. One side
    // becomes a std::string so that the texts are compared and not the pointers.
    auto dotted = [](const Word& w) {
      std::string s = TitleWord(w.abbrev);
      if (std::string(w.abbrev) != w.full) s += '.';
      return s;
    };
    std::string name, j9, ji;
    // Each pattern sets the full name and both short forms side by side, and a new one must do the
    // same. SCIENCE and POLICY in case 1 give SCIENCE POLICY LETTERS, SCI POLICY LETT and Sci.
    // Policy Lett.
    switch (rng.Below(7)) {
      case 0:
        name = "JOURNAL OF " + af + " " + bf;
        j9 = "J " + aa + " " + ba;
        ji = "J. " + dotted(a) + " " + dotted(b);
        break;
      case 1:
        name = af + " " + bf + " LETTERS";
        j9 = aa + " " + ba + " LETT";
        ji = dotted(a) + " " + dotted(b) + " Lett.";
        break;
      case 2:
        name = "ANNALS OF " + af + " " + bf;
        j9 = "ANN " + aa + " " + ba;
        ji = "Ann. " + dotted(a) + " " + dotted(b);
        break;
      case 3:
        name = "ADVANCES IN " + af + " " + bf;
        j9 = "ADV " + aa + " " + ba;
        ji = "Adv. " + dotted(a) + " " + dotted(b);
        break;
      case 4:
        name = "INTERNATIONAL JOURNAL OF " + af + " " + bf;
        j9 = "INT J " + aa + " " + ba;
        ji = "Int. J. " + dotted(a) + " " + dotted(b);
        break;
      case 5:
        name = af + " AND " + bf;
        // The short forms leave out AND: SCIENCE AND POLICY becomes SCI POLICY and Sci. Policy.
        j9 = aa + " " + ba;
        ji = dotted(a) + " " + dotted(b);
        break;
      default:
        name = af + " " + bf + " REVIEW";
        j9 = aa + " " + ba + " REV";
        ji = dotted(a) + " " + dotted(b) + " Rev.";
        break;
    }
    // A match in either form rejects the candidate, so each journal ends up with a name and a j9
    // that no other journal in the list has.
    bool taken = false;
    for (const Journal& j : out) taken = taken || j.name == name || j.j9 == j9;
    if (!taken) add(name, j9, ji);
  }
  return out;
}

const char* const kPoolSurnames[] = {
    "SMITH",    "WANG",     "MUELLER",   "GARCIA",  "KIM",      "NGUYEN",   "ROSSI",    "TANAKA",
    "JOHNSON",  "SILVA",    "COHEN",     "IVANOV",  "LI",       "MARTIN",   "KUMAR",    "OKAFOR",
    "BROWN",    "LARSEN",   "DUBOIS",    "HASSAN",  "NOVAK",    "SATO",     "ZHANG",    "FISCHER",
    "LOPEZ",    "OLSEN",    "PETROV",    "CHEN",    "MORI",     "WILSON",   "BAKER",    "SCHMIDT",
    "ANDERSEN", "BECKER",   "CARVALHO",  "DIAZ",    "EDWARDS",  "FERRARI",  "GONZALEZ", "HUANG",
    "ITO",      "JENSEN",   "KOWALSKI",  "LIU",     "MOREAU",   "NIELSEN",  "OLIVEIRA", "PARK",
    "QUINN",    "RAMIREZ",  "SANTOS",    "TAYLOR",  "URBAN",    "VARGA",    "WEBER",    "YANG",
    "ABDULLAH", "BANERJEE", "CASTILLO",  "DAVIES",  "ERIKSSON", "FOSTER",   "GUPTA",    "HOFFMANN",
    "ISLAM",    "JONES",    "KHAN",      "LAURENT", "MENDES",   "NAKAMURA", "ORTIZ",    "PEREIRA",
    "REYES",    "SUZUKI",   "THOMPSON",  "USMAN",   "VOLKOV",   "WU",       "YILMAZ",   "ZHOU",
    "MENSAH",   "ADEYEMI",  "BJORKLUND", "CHOI",    "DEMIR",    "EVANS",    "FUJITA",   "HALL",
};

const char* const kGiven[] = {
    "Anna",   "Wei",    "Lukas",  "Maria", "Jin",     "Thi",    "Marco",  "Yuki",
    "James",  "Ana",    "David",  "Olga",  "Na",      "Pierre", "Priya",  "Chinedu",
    "Emma",   "Soren",  "Claire", "Omar",  "Petra",   "Haruto", "Lei",    "Jonas",
    "Lucia",  "Ingrid", "Dmitri", "Ming",  "Kenji",   "Sarah",  "Robert", "Katrin",
    "Amara",  "Tomas",  "Ines",   "Rahul", "Fatima",  "Henrik", "Mei",    "Samuel",
    "Elena",  "Kwame",  "Noor",   "Lars",  "Beatriz", "Arjun",  "Zeynep", "Felix",
    "Aiko",   "Mateo",  "Leila",  "Jakub", "Hana",    "Oscar",  "Nadia",  "Viktor",
    "Adaeze", "Bjorn",  "Chen",   "Dalia", "Eero",    "Farida", "Goran",  "Ilse",
};

// SyllableName capitalises the first letter by arithmetic, so each entry has to start with a
// letter from a to z.
const char* const kSyllables[] = {
    "ka",  "lo", "ven", "ri",  "sa",  "mu",  "tor", "el",  "bar", "qui", "dan", "fe",  "gor", "hal",
    "is",  "jo", "kel", "lim", "mar", "nor", "ob",  "pel", "ras", "sel", "tam", "ul",  "vik", "wen",
    "yar", "zo", "bre", "cas", "dor", "esk", "fin", "gal", "hen", "ith", "kor", "lun",
};

const char* const kAdjectives[] = {
    "disruptive",        "incremental", "latent",        "robust",        "stochastic",
    "cumulative",        "emergent",    "collaborative", "heterogeneous", "nonlinear",
    "scalable",          "adaptive",    "sparse",        "temporal",      "spatial",
    "comparative",       "structural",  "hierarchical",  "persistent",    "transient",
    "interdisciplinary", "long-run",    "local",         "global",        "dynamic",
};

const char* const kNouns[] = {
    "citation networks",
    "knowledge flows",
    "research teams",
    "patent portfolios",
    "oxide thin films",
    "soil microbiomes",
    "protein folding",
    "neural population codes",
    "labour markets",
    "supply chains",
    "coral reef recovery",
    "quantum dot arrays",
    "river delta erosion",
    "urban heat islands",
    "funding decisions",
    "peer review",
    "scientific novelty",
    "technology transfer",
    "gene regulatory circuits",
    "battery cathodes",
    "forest carbon stocks",
    "mobility patterns",
    "team size",
    "recombinant ideas",
    "open data sharing",
    "catalytic surfaces",
    "graph embeddings",
    "wetland hydrology",
};

const char* const kContexts[] = {
    "European universities",       "early-career scientists", "small firms",
    "three decades of data",       "a natural experiment",    "long-term field plots",
    "national grant panels",       "regional clusters",       "laboratory cohorts",
    "coastal monitoring stations", "two large surveys",       "simulated markets",
};

const char* const kVerbs[] = {"examine", "model", "measure", "estimate", "compare",
                              "trace",   "map",   "test",    "quantify", "revisit"};
const char* const kMethods[] = {
    "a panel of matched pairs",
    "Bayesian hierarchical models",
    "difference-in-differences estimates",
    "high-resolution imaging",
    "agent-based simulations",
    "a randomised field trial",
    "network embeddings",
    "instrumental variables",
    "in situ spectroscopy",
    "a new bibliometric indicator",
    "mixed-effects regressions",
    "a crowd-sourced annotation effort",
};
// One sentence of MakeAbstract puts a noun after these verbs and another goes straight on to a
// qualifier, so a new verb should read well both ways.
const char* const kFindings[] = {
    "increases",  "reduces", "reshapes",  "predicts", "explains",
    "stabilises", "delays",  "amplifies", "weakens",  "anticipates",
};
// The signs °, ± and ≥ bring characters of more than one byte into abstracts; code page 437 has
// all three. They stand here as plain source text, so the file must be compiled as UTF-8.
const char* const kQualifiers[] = {
    "by about 12 %",
    "only in the first years",
    "well beyond the sample",
    "at all scales",
    "more than expected",
    "under mild assumptions",
    "in 7 of 9 settings",
    "with a lag of two years",
    "after controlling for size",
    "at temperatures above 40 °C",
    "within ±3 % of the baseline",
    "for teams of size ≥ 5",
};
const char* const kFields[] = {"Informat Sci", "Econ",    "Phys",     "Chem",
                               "Biol",         "Mat Sci", "Comp Sci", "Environm Sci",
                               "Management",   "Stat",    "Neurosci", "Geog"};
const char* const kCountries[] = {
    "Norway", "Germany",     "USA",         "Peoples R China", "Japan",     "Brazil", "Nigeria",
    "France", "Italy",       "Spain",       "India",           "Australia", "Canada", "Poland",
    "Turkey", "South Korea", "Netherlands", "Sweden",          "Mexico",    "Kenya"};
const char* const kAgencies[] = {
    "National Research Foundation of Tolvenmark", "European Research Agency",
    "Society for Quantitative Studies",           "Kesselberg Foundation",
    "Ministry of Science and Education",          "Pacific Rim Science Council",
};
const char* const kIndexTerms[] = {
    "SCIENCE",   "IMPACT",  "INNOVATION", "NETWORKS",   "GROWTH",    "PERFORMANCE",
    "DYNAMICS",  "MODEL",   "KNOWLEDGE",  "CITATIONS",  "EVOLUTION", "DIVERSITY",
    "EMERGENCE", "SYSTEMS", "PATTERNS",   "INDICATORS", "DESIGN",    "COLLABORATION",
};
const char* const kBookWords[][2] = {
    {"ORGANIZATION", "ORG"},      {"KNOWLEDGE", "KNOWLEDGE"},
    {"NETWORKS", "NETWORK"},      {"STRUCTURE", "STRUCTURE"},
    {"SCIENTIFIC", "SCI"},        {"REVOLUTIONS", "REVOLU"},
    {"THEORY", "THEORY"},         {"ECONOMIC", "EC"},
    {"DEVELOPMENT", "DEV"},       {"HANDBOOK", "HDB"},
    {"METHODS", "METHODS"},       {"ANALYSIS", "ANAL"},
    {"PRINCIPLES", "PRINCIPLES"}, {"MEASUREMENT", "MEASUREMENT"},
    {"COMPLEX", "COMPLEX"},
};

}  // namespace

// The list is built on the first call and kept, so the reference stays good and later calls cost
// nothing.
const std::vector<Journal>& Journals() {
  static const std::vector<Journal> journals = BuildJournals();
  return journals;
}

// The journal's style picks the pattern. Each pattern prints idx in full, so two different idx
// values in one journal never give the same DOI; the caller has to keep idx distinct, because
// styles 2 and 4 use neither year nor volume. The buffer is ample: the prefix has 8 characters,
// the code at most 6, and a 64-bit number at most 20 digits.
std::string MakeDoi(const Journal& j, int year, int volume, uint64_t idx) {
  char buf[160];
  // The format %llu needs unsigned long long, and uint64_t is another type on some platforms.
  unsigned long long i = idx;
  switch (j.doi_style) {
    case 0:
      // Splits idx at the thousands: with code jid, year 2015 and idx 12345 the suffix is
      // j.jid.2015.12.345.
      std::snprintf(buf, sizeof buf, "%s/j.%s.%d.%02llu.%03llu", j.doi_prefix.c_str(),
                    j.code.c_str(), year, i / 1000, i % 1000);
      break;
    case 1:
      // With source_id 4210012345, year 2015 and idx 42 the suffix is s12345-015-42-2; the last
      // part repeats the final digit of idx.
      std::snprintf(buf, sizeof buf, "%s/s%05llu-%03d-%llu-%llu", j.doi_prefix.c_str(),
                    static_cast<unsigned long long>(j.source_id % 100000), year % 1000, i, i % 10);
      break;
    case 2:
      std::snprintf(buf, sizeof buf, "%s/%s.%llu", j.doi_prefix.c_str(), j.code.c_str(), i + 10000);
      break;
    case 3: {
      // Capitals in the suffix, as some publishers have them.
      std::string code = Upper(j.code);
      // Only the first letter of the code becomes a capital, so jid gives JidRev. The guard is
      // needed because substr(1) throws on an empty string. Identify lower-cases DOIs, so the
      // capitals don't change which work is named.
      if (!code.empty()) code = code.substr(0, 1) + j.code.substr(1);
      std::snprintf(buf, sizeof buf, "%s/%sRev.%d.%06llu", j.doi_prefix.c_str(), code.c_str(),
                    volume, i);
      break;
    }
    default:
      std::snprintf(buf, sizeof buf, "%s/journal.%s.%07llu", j.doi_prefix.c_str(), j.code.c_str(),
                    i);
      break;
  }
  return buf;
}

// The vector is filled from the table on the first call and lives on, so callers may keep the
// reference. GivenNames works the same way.
const std::vector<std::string>& PoolSurnames() {
  static const std::vector<std::string> v(std::begin(kPoolSurnames), std::end(kPoolSurnames));
  return v;
}

const std::vector<std::string>& GivenNames() {
  static const std::vector<std::string> v(std::begin(kGiven), std::end(kGiven));
  return v;
}

// min_syllables must be at least 1: with no syllable there would be no first letter to capitalise.
std::string SyllableName(Rng& rng, int min_syllables) {
  int n = rng.Range(min_syllables, min_syllables + 2);
  std::string s;
  for (int i = 0; i < n; ++i) s += rng.Pick(kSyllables);
  s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

// The ending is added after the capital is set, so it stays in lower case: Kalo and mark give
// Kalomark.
std::string PlaceName(Rng& rng) {
  static const char* const kEnds[] = {"mark",  "by",  "ford",   "heim",  "stad",
                                      "ville", "ton", "bridge", "haven", "dal"};
  std::string s = SyllableName(rng, 2);
  return s + rng.Pick(kEnds);
}

// A letter is lowered unless it comes first or follows a byte that is no ASCII letter, so LONG-RUN
// gives Long-Run and O'NEIL gives O'Neil. Nothing is raised: a word given in lower case stays so.
// Bytes of accented UTF-8 letters count as non-letters, and a capital right after one is kept.
std::string TitleCase(const std::string& upper) {
  std::string out = upper;
  bool start = true;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z' && !start) c = static_cast<char>(c - 'A' + 'a');
    start = !(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z');
  }
  return out;
}

// Raises a to z only; accented letters in UTF-8 pass through as they are.
std::string Upper(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string MakeTitle(Rng& rng) {
  // All four parts are drawn, in this order, before the pattern is chosen, so a title uses up the
  // same draws whether or not its pattern has a place for each part. n1 and n2 may be the same
  // noun.
  std::string a = rng.Pick(kAdjectives), n1 = rng.Pick(kNouns), n2 = rng.Pick(kNouns),
              c = rng.Pick(kContexts);
  std::string t;
  switch (rng.Below(6)) {
    case 0:
      t = a + " " + n1 + " and " + n2 + " in " + c;
      break;
    case 1:
      t = n1 + " and " + n2 + ": " + a + " evidence from " + c;
      break;
    case 2:
      t = "How " + n1 + " shape " + n2;
      break;
    case 3:
      t = "On the " + a + " nature of " + n1;
      break;
    case 4:
      t = "A " + a + " model of " + n1 + " across " + c;
      break;
    default:
      t = "Do " + n1 + " drive " + a + " " + n2 + "? A study of " + c;
      break;
  }
  // Only cases 0 and 1 start with a table word in lower case; the test leaves the capitals of the
  // other patterns alone.
  t[0] = static_cast<char>(t[0] >= 'a' && t[0] <= 'z' ? t[0] - 'a' + 'A' : t[0]);
  return t;
}

// Adds whole sentences until at least `words` words are reached, so the result can run over by
// part of the last one. With zero or less no sentence is written, though the licence note may
// still follow.
std::string MakeAbstract(Rng& rng, int words) {
  std::string out;
  int count = 0;
  while (count < words) {
    std::string s;
    switch (rng.Below(5)) {
      case 0:
        s = std::string("We ") + rng.Pick(kVerbs) + " " + rng.Pick(kNouns) + " using " +
            rng.Pick(kMethods) + ".";
        break;
      case 1:
        s = std::string("Our results show that ") + rng.Pick(kNouns) + " " + rng.Pick(kFindings) +
            " " + rng.Pick(kNouns) + " " + rng.Pick(kQualifiers) + ".";
        break;
      case 2:
        s = std::string("Drawing on ") + rng.Pick(kContexts) + ", we " + rng.Pick(kVerbs) +
            " how " + rng.Pick(kAdjectives) + " " + rng.Pick(kNouns) + " emerge.";
        break;
      case 3:
        s = std::string("The effect ") + rng.Pick(kFindings) + " " + rng.Pick(kQualifiers) +
            ", which is consistent with a " + rng.Pick(kAdjectives) + " view of " +
            rng.Pick(kNouns) + ".";
        break;
      default:
        // The escaped bytes are an en dash, which code page 437 lacks. A hex escape takes in every
        // hex digit that follows, so the blank after it is needed.
        s = std::string("These findings matter for ") + rng.Pick(kNouns) + " and for " +
            rng.Pick(kContexts) + " \xE2\x80\x93 a point that earlier work on " + rng.Pick(kNouns) +
            " missed.";
        break;
    }
    if (!out.empty()) out += ' ';
    out += s;
    // Words are counted as blanks plus one: "We model peer review using network embeddings." has 6
    // blanks and adds 7. A dash between blanks counts as a word.
    for (char ch : s) count += ch == ' ';
    ++count;
  }
  // The note comes after the loop and so isn't counted in the length asked for. Its years run from
  // 2000 to 2023.
  if (rng.Chance(0.3))
    out += " (C) " + std::to_string(2000 + rng.Below(24)) +
           " The Authors. Published under a na\xC3\xAFve open licence.";
  return out;
}

// Each keyword is drawn on its own, so a list may hold the same one twice. With n of zero or less
// it is empty.
std::vector<std::string> MakeKeywords(Rng& rng, int n) {
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) {
    std::string k = rng.Chance(0.5) ? std::string(rng.Pick(kAdjectives)) + " " + rng.Pick(kNouns)
                                    : std::string(rng.Pick(kNouns));
    v.push_back(k);
  }
  return v;
}

// Differs from MakeKeywords in taking capitals from kIndexTerms, with a second term put in front
// at times. The two draws are independent, so terms can repeat.
std::vector<std::string> MakeKeywordsPlus(Rng& rng, int n) {
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) {
    std::string k = rng.Pick(kIndexTerms);
    if (rng.Chance(0.4)) k = std::string(rng.Pick(kIndexTerms)) + " " + k;
    v.push_back(k);
  }
  return v;
}

// The town is drawn once and used twice, as part of the institution's name and as the city. The
// country ends the address and also goes to *country, which must not be null, so the caller
// needn't parse it back out.
std::string MakeAddress(Rng& rng, std::string* country) {
  std::string town = PlaceName(rng);
  *country = rng.Pick(kCountries);
  char code[16];
  std::snprintf(code, sizeof code, "%05u", static_cast<unsigned>(rng.Below(99999)));
  std::string s =
      rng.Chance(0.75) ? "Univ " + town : "Inst " + std::string(rng.Pick(kFields)) + " Res " + town;
  s += ", Dept " + std::string(rng.Pick(kFields)) + ", " + town + " " + code + ", " + *country;
  return s;
}

// Returns the short list of agencies with grants in brackets and puts the long acknowledgement in
// *text, replacing what was there. Both are made from the same a1, a2, g1 and g2, so they name the
// same grants. The two agencies are drawn separately and can be equal.
std::string MakeFunding(Rng& rng, std::string* text) {
  std::string a1 = rng.Pick(kAgencies), a2 = rng.Pick(kAgencies);
  char g1[32], g2[32];
  std::snprintf(g1, sizeof g1, "%c%c-%06u", static_cast<char>('A' + rng.Below(26)),
                static_cast<char>('A' + rng.Below(26)), static_cast<unsigned>(rng.Below(999999)));
  std::snprintf(g2, sizeof g2, "%u/%02u", static_cast<unsigned>(rng.Below(9999)),
                static_cast<unsigned>(rng.Below(99)));
  *text = "This work was supported by the " + a1 + " under grant " + g1 + " and by the " + a2 +
          " (" + g2 + "). We thank the members of the " + rng.Pick(kContexts) +
          " project for comments on earlier drafts, and two anonymous reviewers for their "
          "careful reading. The funders had no role in study design, data collection and "
          "analysis, decision to publish, or preparation of the manuscript.";
  // This sentence and the next are optional and independent, so the text comes in four shapes of
  // quite different length.
  if (rng.Chance(0.6))
    *text += " Part of this work was done while the first author visited the " +
             std::string(rng.Pick(kAgencies)) +
             "; we are grateful for its hospitality and for access to its archives, and to the "
             "participants of seminars on " +
             rng.Pick(kNouns) + " and on " + rng.Pick(kNouns) + " for helpful discussions.";
  if (rng.Chance(0.5))
    *text += " Computations were run on the shared cluster of the " +
             std::string(rng.Pick(kContexts)) +
             " consortium; the data and code that support the findings are available from the "
             "corresponding author on reasonable request.";
  return a1 + " [" + g1 + "]; " + a2 + " [" + g2 + "]";
}

// Makes a value too long for a table field: Stored in rules.h cuts at 254 bytes, and this has at
// least 280. All its parts are ASCII, so bytes and characters are the same in number.
std::string MakeLongTail(Rng& rng) {
  std::string s = "PROCEEDINGS OF THE " + std::to_string(rng.Range(3, 40)) +
                  "TH INTERNATIONAL WORKSHOP ON " + Upper(rng.Pick(kAdjectives)) + " " +
                  Upper(rng.Pick(kNouns)) + " AND " + Upper(rng.Pick(kNouns)) +
                  " HELD JOINTLY WITH THE ANNUAL MEETING OF THE SOCIETY FOR " +
                  Upper(rng.Pick(kNouns)) + " IN " + Upper(PlaceName(rng));
  // Phrases are added whole, so the end may lie well past 280; a start that is already long enough
  // gets none.
  while (s.size() < 280)
    s += " AND THE SATELLITE SYMPOSIUM ON " + Upper(rng.Pick(kAdjectives)) + " " +
         Upper(rng.Pick(kNouns));
  return s;
}

// Joins short forms from the second column of kBookWords; a word may come up twice.
std::string MakeBookTitle(Rng& rng) {
  std::string s;
  int n = rng.Range(2, 4);
  // The value -1 matches no i, so then no word gets quotes. The position is drawn only when the
  // chance succeeds, so the number of draws varies between titles.
  int quoted = rng.Chance(0.1) ? rng.Range(0, n - 1) : -1;  // a word in quotes now and then
  for (int i = 0; i < n; ++i) {
    if (!s.empty()) s += ' ';
    const char* w = kBookWords[rng.Below(sizeof kBookWords / sizeof *kBookWords)][1];
    s += i == quoted ? std::string("\"") + w + "\"" : std::string(w);
  }
  return s;
}

// Months count from 1, and 13 gives JAN again. month must not be below 1, because the remainder
// keeps its sign in C++ and 0 would give the index -1.
std::string MonthName(int month) {
  static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  return kMonths[(month - 1) % 12];
}

}  // namespace kebo::gen
