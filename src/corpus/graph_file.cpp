/*
 * Writes a Graph as a checksummed header followed by its raw arrays, and maps such a file back
 * without copying the arrays. Saving fixes all offsets and checksums before the first byte goes
 * out, since the header comes first. Loading works from the outside in: file size, header, array
 * positions, array checksums, then the values inside the arrays. Each step relies on the ones
 * before it, so their order matters. The loaded Graph shares ownership of the mapping.
 */
#include "corpus/graph_file.h"

#include <fcntl.h>
#include <isa-l/crc64.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "corpus/output.h"
#include "corpus/parallel.h"

namespace kebo::corpus {

namespace {

constexpr char kMagic[8] = {'K', 'E', 'B', 'O', 'G', 'R', 'P', 'H'};
constexpr uint32_t kVersion = 1;
constexpr uint64_t kAlign = 64;

// The values index the header's section table and give the order of the arrays in the file. The
// data table in SaveGraphFile lists its arrays by position and must keep the same order.
enum Section : size_t {
  kIdOffsets,
  kIdBytes,
  kYear,
  kDay,
  kRefOffsets,
  kRefs,
  kCiterOffsets,
  kCiters,
  kRowNode,
  kSections
};

// The size is in bytes and the checksum covers just those bytes, not the padding between arrays.
struct SectionEntry {
  uint64_t offset;
  uint64_t size;
  uint64_t crc;
};

struct Header {
  char magic[8];
  uint32_t version;
  uint32_t flags;  // 1: OpenAlex IDs
  uint64_t nodes;
  uint64_t rows;
  uint64_t links;
  uint64_t id_bytes;
  SectionEntry sections[kSections];
  uint64_t header_crc;  // of everything before it
};
// The struct is written and checksummed as raw bytes, so it must have no hidden padding. With nine
// sections it is 272 bytes.
static_assert(sizeof(Header) == 8 + 4 + 4 + 4 * 8 + kSections * 24 + 8);

uint64_t Crc(const void* p, size_t n) {
  return crc64_ecma_refl(0, static_cast<const unsigned char*>(p), n);
}

// Unmaps the file when the last Graph that shares it goes away; a null base means there is nothing
// to unmap.
struct Mapping {
  void* base = nullptr;
  size_t size = 0;
  ~Mapping() {
    if (base) ::munmap(base, size);
  }
};

// The bytes a section must have, from the header's counts.
uint64_t ExpectedSize(Section s, const Header& h) {
  switch (s) {
    case kIdOffsets:
    case kRefOffsets:
    case kCiterOffsets:
      // An offset array has one entry more than there are papers, for the end of the last list: 3
      // papers need 32 bytes.
      return (h.nodes + 1) * 8;
    case kIdBytes:
      return h.id_bytes;
    case kYear:
    case kDay:
      return h.nodes * 4;
    case kRefs:
    case kCiters:
      return h.links * 4;
    case kRowNode:
      return h.rows * 4;
    case kSections:
      break;
  }
  return 0;
}

// Reads count + 1 entries. Starting at 0, never falling and ending at last together put every list
// inside its array: 0, 2, 2, 5 passes for count 3 and last 5.
bool OffsetsRise(const uint64_t* o, uint64_t count, uint64_t last) {
  if (o[0] != 0 || o[count] != last) return false;
  for (uint64_t i = 0; i < count; ++i)
    if (o[i] > o[i + 1]) return false;
  return true;
}

// Finds the largest value first and compares once at the end. An empty array passes even when the
// limit is 0.
bool Below(const uint32_t* v, uint64_t count, uint64_t limit) {
  uint32_t worst = 0;
  for (uint64_t i = 0; i < count; ++i) worst = v[i] > worst ? v[i] : worst;
  return count == 0 || worst < limit;
}

}  // namespace

Status SaveGraphFile(const Graph& g, const std::string& path, bool replace,
                     const std::atomic<bool>* stop) {
  Header h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.version = kVersion;
  h.flags = g.openalex ? 1 : 0;
  h.nodes = g.nodes;
  h.rows = g.rows;
  h.links = g.links;
  h.id_bytes = g.id_bytes.size;
  const std::array<std::pair<const void*, uint64_t>, kSections> data = {{
      {g.id_offsets.data, g.id_offsets.size * 8},
      {g.id_bytes.data, g.id_bytes.size},
      {g.year.data, g.year.size * 4},
      {g.day.data, g.day.size * 4},
      {g.ref_offsets.data, g.ref_offsets.size * 8},
      {g.refs.data, g.refs.size * 4},
      {g.citer_offsets.data, g.citer_offsets.size * 8},
      {g.citers.data, g.citers.size * 4},
      {g.row_node.data, g.row_node.size * 4},
  }};
  // Rounds up to the next multiple of 64: the 272-byte header puts the first array at 320.
  uint64_t at = (sizeof(Header) + kAlign - 1) / kAlign * kAlign;
  std::vector<uint64_t> crcs(kSections);
  ParallelFor(kSections, kSections,
              [&](size_t i, unsigned) { crcs[i] = Crc(data[i].first, data[i].second); });
  for (size_t i = 0; i < kSections; ++i) {
    h.sections[i] = SectionEntry{at, data[i].second, crcs[i]};
    at = (at + data[i].second + kAlign - 1) / kAlign * kAlign;
  }
  // Computed last, because it covers the counts and the section table filled in above.
  h.header_crc = Crc(&h, offsetof(Header, header_crc));
  OutputFile out;
  Status s = out.Create(path, replace);
  if (!s.ok()) return s;
  // The gap before an array is always under 64 bytes, so one block of zeros serves for every gap.
  // The first gap is 320 - 272 = 48 bytes.
  std::string pad(kAlign, '\0');
  uint64_t written = sizeof(Header);
  s = out.Write(std::string_view(reinterpret_cast<const char*>(&h), sizeof h));
  for (size_t i = 0; i < kSections && s.ok(); ++i) {
    // Looked at between arrays only, so a stop takes effect once the current array is written, and
    // Commit is then not reached.
    if (stop && stop->load()) return Failure("interrupted");
    s = out.Write(std::string_view(pad.data(), h.sections[i].offset - written));
    if (s.ok())
      s = out.Write(std::string_view(static_cast<const char*>(data[i].first), data[i].second));
    written = h.sections[i].offset + data[i].second;
  }
  if (s.ok()) s = out.Commit();
  return s;
}

Status LoadGraphFile(const std::string& path, Graph* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failure(path + ": cannot be opened: " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Failure(path + ": not a regular file");
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  auto bad = [&](const std::string& why) {
    return Failure(path + ": not a kebo-corpus graph file, or a damaged one: " + why);
  };
  // Must come before the header is copied out of the mapping. It also rules out an empty file,
  // which mmap refuses.
  if (size < sizeof(Header)) {
    ::close(fd);
    return bad("too short");
  }
  auto map = std::make_shared<Mapping>();
  // The mapping stays valid after the descriptor is closed, so the descriptor is not kept.
  map->base = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map->base == MAP_FAILED) {
    // MAP_FAILED is not null, so without this reset the destructor would try to unmap it.
    map->base = nullptr;
    return Failure(path + ": cannot be mapped: " + std::strerror(errno));
  }
  map->size = size;
  const char* base = static_cast<const char*>(map->base);
  Header h;
  std::memcpy(&h, base, sizeof h);
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0)
    return bad("its first bytes are not a graph file's");
  // Tested before the header checksum, so that a file of another version gets this message and not
  // one about damage.
  if (h.version != kVersion)
    return Failure(path + ": a graph file of version " + std::to_string(h.version) +
                   ", this kebo-corpus reads version " + std::to_string(kVersion) +
                   ": write it again with --save-graph");
  if (Crc(&h, offsetof(Header, header_crc)) != h.header_crc)
    return bad("the header's checksum does not match");
  // These limits let the counts fit the 32-bit fields of Graph and keep the products in
  // ExpectedSize from overflowing.
  if (h.nodes >= 0xFFFFFFFFull || h.rows > h.nodes || h.links >= (uint64_t{1} << 40) ||
      h.id_bytes > size)
    return bad("impossible counts");
  for (size_t i = 0; i < kSections; ++i) {
    const SectionEntry& e = h.sections[i];
    // The offset is compared with the file size first, so the subtraction size - e.offset cannot
    // wrap around. Alignment to 64 bytes within a page-aligned mapping makes the pointer casts
    // below valid for 8-byte elements.
    if (e.size != ExpectedSize(static_cast<Section>(i), h) || e.offset % kAlign != 0 ||
        e.offset > size || e.size > size - e.offset)
      return bad("an array does not lie where the header says");
  }
  // Checksums and the structure, on several threads.
  std::vector<uint8_t> ok(kSections * 2, 1);
  auto ptr = [&](size_t i) { return base + h.sections[i].offset; };
  ParallelFor(kSections, kSections, [&](size_t i, unsigned) {
    // Each task writes its own byte. A vector<bool> would pack the flags into shared words, and
    // the threads would race.
    ok[i] = Crc(ptr(i), h.sections[i].size) == h.sections[i].crc;
  });
  for (size_t i = 0; i < kSections; ++i)
    if (!ok[i]) return bad("a checksum does not match");
  const uint64_t* id_off = reinterpret_cast<const uint64_t*>(ptr(kIdOffsets));
  const uint64_t* ref_off = reinterpret_cast<const uint64_t*>(ptr(kRefOffsets));
  const uint64_t* cit_off = reinterpret_cast<const uint64_t*>(ptr(kCiterOffsets));
  const uint32_t* refs = reinterpret_cast<const uint32_t*>(ptr(kRefs));
  const uint32_t* citers = reinterpret_cast<const uint32_t*>(ptr(kCiters));
  const uint32_t* rows = reinterpret_cast<const uint32_t*>(ptr(kRowNode));
  // Reuses the first six flags, whose checksum results have been read by now. The arrays may be
  // scanned in full because their sizes already match the counts.
  ParallelFor(6, 6, [&](size_t i, unsigned) {
    switch (i) {
      case 0:
        ok[i] = OffsetsRise(id_off, h.nodes, h.id_bytes);
        break;
      case 1:
        ok[i] = OffsetsRise(ref_off, h.nodes, h.links);
        break;
      case 2:
        ok[i] = OffsetsRise(cit_off, h.nodes, h.links);
        break;
      case 3:
        ok[i] = Below(refs, h.links, h.nodes);
        break;
      case 4:
        ok[i] = Below(citers, h.links, h.nodes);
        break;
      case 5:
        ok[i] = Below(rows, h.rows, h.nodes);
        break;
    }
  });
  for (size_t i = 0; i < 6; ++i)
    if (!ok[i]) return bad("its arrays do not fit together");

  // Filled in locally and moved to *out at the end, so a failed load leaves the caller's graph as
  // it was.
  Graph g;
  g.nodes = static_cast<uint32_t>(h.nodes);
  g.rows = static_cast<uint32_t>(h.rows);
  g.links = h.links;
  g.openalex = (h.flags & 1) != 0;
  g.id_offsets = View<uint64_t>{id_off, h.nodes + 1};
  g.id_bytes = View<char>{ptr(kIdBytes), h.id_bytes};
  g.year = View<int32_t>{reinterpret_cast<const int32_t*>(ptr(kYear)), h.nodes};
  g.day = View<int32_t>{reinterpret_cast<const int32_t*>(ptr(kDay)), h.nodes};
  g.ref_offsets = View<uint64_t>{ref_off, h.nodes + 1};
  g.refs = View<uint32_t>{refs, h.links};
  g.citer_offsets = View<uint64_t>{cit_off, h.nodes + 1};
  g.citers = View<uint32_t>{citers, h.links};
  g.row_node = View<uint32_t>{rows, h.rows};
  g.storage = map;
  *out = std::move(g);
  return Status::OK();
}

}  // namespace kebo::corpus
