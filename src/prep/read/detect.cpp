// Telling the kind of an input by its first bytes, and expanding directories among the inputs.
//
// The first non-blank line decides (after the byte-order mark, UTF-16 turned into UTF-8):
//   `{` or `[` first                          OpenAlex works (JSON)
//   two-letter tags separated by TAB          tab-delimited text (its header)
//   a tag line FN, VR or PT among the first
//   few non-blank lines                       tagged text (notes before the header are allowed)
//   a CSV header naming Authors, Title,
//   Year, EID and References                  a Scopus CSV export (naming three of them and
//                                             lacking others: no known kind, they are named)
//   two or more comma-separated fields        a CSV link list (its header)
// gzip's magic bytes mark a compressed input, told apart once inflated.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "prep/read/gzip_stream.h"
#include "prep/read/input.h"
#include "prep/read/line_reader.h"
#include "prep/read/openalex.h"
#include "prep/read/record.h"
#include "prep/read/scopus_reader.h"
#include "tables/file.h"

namespace kebo::prep {

namespace {

constexpr size_t kHeadBytes = 64 << 10;
// How many non-blank lines may stand before a tagged export's header.
constexpr int kTaggedLookahead = 16;

bool IsTabHeader(std::string_view line) {
  if (line.find('\t') == std::string_view::npos) return false;
  int tags = 0;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    std::string_view f = line.substr(start, tab == std::string_view::npos ? tab : tab - start);
    if (!f.empty()) {
      if (f.size() != 2 || !IsTagStart(f[0]) || !IsTagChar(f[1])) return false;
      ++tags;
    }
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return tags >= 2;
}

// Whether the line reads as a CSV header of at least two fields.
bool IsCsvHeader(std::string_view line) {
  int fields = 1;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < line.size() && line[i + 1] == '"') {
          ++i;
        } else {
          quoted = false;
        }
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      ++fields;
    } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
      return false;
    }
  }
  return fields >= 2;
}

bool LooksLikeUtf16WithoutMark(std::string_view raw) {
  // Text of Latin letters in UTF-16: every other byte is zero.
  const size_t n = std::min<size_t>(raw.size(), 512) & ~size_t{1};
  if (n < 8) return false;
  size_t even = 0, odd = 0;
  for (size_t i = 0; i < n; i += 2) {
    even += raw[i] == '\0';
    odd += raw[i + 1] == '\0';
  }
  return even * 4 >= n * 3 / 2 || odd * 4 >= n * 3 / 2;  // three quarters of the units
}

}  // namespace

Status DetectKind(const std::string& path, InputKind* kind) {
  InputFile file;
  Status s = InputFile::Open(path, &file);
  if (!s.ok()) return s;
  std::string raw;
  s = file.ReadExact(0, static_cast<size_t>(std::min<uint64_t>(file.size(), kHeadBytes)), &raw);
  if (!s.ok()) return s;
  if (raw.empty()) return InputError(path, "the file is empty", kGenCorruption);

  if (IsGzip(raw)) {
    // Compressed input: OpenAlex works come so; the text kinds are read in place, and must be
    // decompressed first.
    std::unique_ptr<ByteStream> stream;
    s = ByteStream::Open(path, &stream);
    std::string head(kHeadBytes, '\0');
    size_t got = 0;
    if (s.ok()) s = stream->Read(head.data(), head.size(), &got);
    if (!s.ok()) return s;
    head.resize(got);
    if (LooksLikeOpenAlex(head)) {
      *kind = InputKind::kOpenAlex;
      return Status::OK();
    }
    return InputError(path,
                      head.empty() ? std::string("the compressed file is empty")
                                   : "gzip-compressed, and not OpenAlex works: decompress it "
                                     "first (kebo-prep reads compressed input only for "
                                     "OpenAlex works)",
                      kGenCorruption);
  }

  size_t bom = 0;
  const Encoding encoding = DetectEncoding(raw, &bom);
  std::string text;
  if (encoding == Encoding::kUtf8) {
    if (bom == 0 && LooksLikeUtf16WithoutMark(raw)) {
      return InputError(path,
                        "looks like UTF-16 text without a byte-order mark; save it as UTF-8, "
                        "or as UTF-16 with its mark",
                        kGenCorruption);
    }
    text = raw.substr(bom);
  } else {
    bool cut = false;
    AppendUtf16AsUtf8(raw.data() + bom, raw.size() - bom, encoding == Encoding::kUtf16Le,
                      raw.size() == file.size(), &text, &cut);
  }

  const char eol = LineEndOf(text);
  LineCursor lines(text, eol);
  std::string_view line, first;
  bool terminated = false;
  int non_blank = 0;
  bool tagged = false;
  while (lines.Next(&line, &terminated) && non_blank < kTaggedLookahead) {
    line = DropBom(line);
    if (IsBlankLine(line)) continue;
    if (non_blank++ == 0) {
      first = line;
      const size_t lead = line.find_first_not_of(" \t");
      if (line[lead] == '{' || line[lead] == '[') {
        if (encoding != Encoding::kUtf8) {
          // JSON is UTF-8; the works' reader reads it as such.
          return InputError(path, "JSON in UTF-16: save it as UTF-8", kGenCorruption);
        }
        *kind = InputKind::kOpenAlex;
        return Status::OK();
      }
      if (IsTabHeader(line)) {
        *kind = InputKind::kTabDelimited;
        return Status::OK();
      }
      if (IsCsvHeader(line)) {
        // Told by the first line alone: a record's quoted text further on may hold anything.
        std::vector<std::string> names;
        for (const std::string& f : SplitCsvRow(line)) names.emplace_back(TrimField(f));
        int present = 0;
        const std::string missing = MissingScopusColumns(names, &present);
        if (missing.empty()) {
          if (encoding != Encoding::kUtf8) {
            return InputError(path, "a Scopus CSV export in UTF-16: save it as UTF-8",
                              kGenCorruption);
          }
          *kind = InputKind::kScopus;
          return Status::OK();
        }
        if (present >= 3) {
          return InputError(path,
                            "not an export kebo-prep can read: its header names columns of a "
                            "Scopus CSV export but lacks " +
                                missing +
                                " (export it with every column the CSV export offers, the "
                                "references included)",
                            kGenCorruption);
        }
      }
    }
    if (HasTag(line, "FN") || HasTag(line, "VR") || HasTag(line, "PT")) {
      tagged = true;
      break;
    }
  }
  if (tagged) {
    *kind = InputKind::kTagged;
    return Status::OK();
  }
  if (non_blank == 0) {
    return InputError(path, "the file holds nothing but blanks", kGenCorruption);
  }
  if (IsCsvHeader(first)) {
    *kind = InputKind::kLinkList;
    return Status::OK();
  }
  const bool binary = text.find('\0') != std::string::npos;
  return InputError(path,
                    std::string("not an export kebo-prep can read") +
                        (binary ? " (it holds binary data)" : "") + ": its first line " +
                        Quote(first) +
                        " is no tagged export's header (FN, VR, PT), no tab-delimited header, "
                        "no CSV header and no JSON",
                    kGenCorruption);
}

Status ExpandInputs(const std::vector<std::string>& inputs, std::vector<std::string>* files) {
  namespace fs = std::filesystem;
  files->clear();
  for (const std::string& input : inputs) {
    std::error_code ec;
    const fs::file_status st = fs::status(input, ec);
    if (ec || !fs::exists(st)) {
      return InputError(input,
                        ec && ec != std::errc::no_such_file_or_directory
                            ? "cannot be read: " + ec.message()
                            : "no such file or directory",
                        kGenOpen, tables::OsCodeFromErrno(ec.value(), tables::FileOp::kOpen));
    }
    if (!fs::is_directory(st)) {
      files->push_back(input);
      continue;
    }
    // Sorted by path, name by name (a directory's files before those of a sibling whose name
    // it begins), as a listing of the tree shows them.
    std::vector<fs::path> found;
    fs::recursive_directory_iterator it(input, fs::directory_options::none, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_regular_file(type_ec)) found.push_back(it->path());
    }
    if (ec) {
      return InputError(input, "cannot be listed: " + ec.message(), kGenOpen,
                        tables::OsCodeFromErrno(ec.value(), tables::FileOp::kOpen));
    }
    std::sort(found.begin(), found.end());
    for (const fs::path& p : found) files->push_back(p.string());
  }
  return Status::OK();
}

}  // namespace kebo::prep
