#include "tables/table_copy.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "tables/cpus.h"
#include "tables/dbf_format.h"
#include "tables/dbf_table.h"
#include "tables/file.h"
#include "tables/io_buffer.h"
#include "tables/pipeline.h"

namespace kebo::tables {

namespace {

// Bytes read, rewritten and written at a time.
constexpr size_t kChunk = size_t{1} << 20;

// Where the field lies in the records of the source.
struct FieldPlace {
  uint64_t header_length = 0;
  uint64_t record_length = 1;
  uint64_t offset = 0;  // inside a record
  uint64_t length = 0;
  uint64_t records = 0;  // whole records in the source

  // Calls `fn(record, offset in the field, bytes, n)` for each part of the field that lies in
  // `buf`, the source's bytes from `base` on.
  template <typename Fn>
  void ForEachPart(char* buf, uint64_t base, size_t n, Fn fn) const {
    if (records == 0 || length == 0) return;
    const uint64_t end = base + n;
    if (end <= header_length) return;
    const uint64_t first = base <= header_length ? 0 : (base - header_length) / record_length;
    const uint64_t last =
        std::min(records, (end - header_length + record_length - 1) / record_length);
    for (uint64_t i = first; i < last; ++i) {
      const uint64_t from = header_length + i * record_length + offset;
      const uint64_t a = std::max(from, base);
      const uint64_t b = std::min(from + length, end);
      if (a < b) fn(i, a - from, buf + (a - base), static_cast<size_t>(b - a));
    }
  }
};

FieldPlace PlaceOf(const TableLayout& layout, int index, uint64_t size) {
  FieldPlace place;
  const std::vector<uint32_t> offsets = FieldOffsets(layout.fields);
  place.header_length = layout.header_length;
  place.record_length = layout.record_length;
  place.offset = offsets[static_cast<size_t>(index)];
  place.length =
      static_cast<uint64_t>(std::max(layout.fields[static_cast<size_t>(index)].length, 0));
  place.records = RecordCountFromSize(size, layout.header_length, layout.record_length);
  return place;
}

// The copy with the rewrite, or false (the target then holds anything at all and is closed).
bool RewritingCopy(const std::string& from, const std::string& to, std::string_view field,
                   FieldRewrite rewrite, std::string_view key_field, CopiedTable* out) {
  File src;
  if (!File::OpenShared(from, &src).ok()) return false;
  TableLayout layout;
  if (!ReadTableLayout(src, from, &layout).ok() || layout.has_memo) return false;
  const int index = FindField(layout.fields, field);
  if (index < 0 || layout.fields[static_cast<size_t>(index)].type != 'C') return false;
  uint64_t size = 0;
  if (!src.Size(&size).ok()) return false;
  const FieldPlace place = PlaceOf(layout, index, size);

  // The keys, when the field can be an index key as it stands.
  const int key_index = key_field.empty() ? -1 : FindField(layout.fields, key_field);
  FieldPlace key_place;
  std::unique_ptr<NtxBuilder> keys;
  if (key_index >= 0) {
    const FieldDef& f = layout.fields[static_cast<size_t>(key_index)];
    if (f.type == 'C' && f.length >= 1 && f.length <= 256) {
      key_place = PlaceOf(layout, key_index, size);
      keys = std::make_unique<NtxBuilder>(f.length, "");
      keys->PrepareSlots(static_cast<size_t>(key_place.records));
    }
  }

  // The lengths of the rewritten field, when it is narrow enough for a byte each. A field cut
  // by a chunk's start (at most one a chunk: a field is far shorter than a chunk) has its
  // first part's length placed by the chunk before; the part after the cut, measured by the
  // chunk it starts, is settled once all chunks are done.
  const bool measure = place.length <= 255;
  std::vector<uint8_t> lengths;
  if (measure) lengths.resize(static_cast<size_t>(place.records));
  struct CutPart {
    uint64_t record = 0;
    uint64_t at = 0;  // 0: none
    size_t length = 0;
  };

  File dst;
  if (!File::OpenForOverwrite(to, &dst).ok()) return false;
  dst.Reserve(size);
  // However the copy stops short, the room set aside past what it wrote goes back.
  struct Release {
    const File& dst;
    bool done = false;
    ~Release() {
      if (!done) dst.ReleaseUnwritten();
    }
  } release{dst};

  const uint64_t chunks = (size + kChunk - 1) / kChunk;
  std::vector<CutPart> cut(measure ? chunks : 0);
  // The write of the copy sets the pace; a few readers keep it fed, on the processors the
  // writer leaves (one reader beside it on two processors: a second would only take turns
  // with the writer).
  const unsigned workers = std::clamp(tables::UsableCpus() - 1, 1u, 3u);
  const bool ok = RunOrdered(
      chunks, workers, kChunk, IoBuffer::kHuge,
      [&](uint64_t c, char* buf) {
        const uint64_t base = c * kChunk;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, size - base));
        size_t got = 0;
        if (!src.ReadAt(base, buf, n, &got).ok() || got != n) return false;
        place.ForEachPart(buf, base, n, [&](uint64_t rec, uint64_t at, char* p, size_t len) {
          const size_t trimmed = rewrite(p, len);
          if (!measure) return;
          if (at == 0) {
            lengths[static_cast<size_t>(rec)] = static_cast<uint8_t>(trimmed);
          } else {
            cut[c] = {rec, at, trimmed};
          }
        });
        if (keys) {
          key_place.ForEachPart(buf, base, n,
                                [&keys](uint64_t rec, uint64_t at, char* p, size_t len) {
                                  keys->PlacePart(static_cast<size_t>(rec), static_cast<size_t>(at),
                                                  std::string_view(p, len));
                                });
        }
        return true;
      },
      [&](uint64_t c, const char* buf) {
        const uint64_t base = c * kChunk;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, size - base));
        return dst.WriteAt(base, buf, n).ok();
      });
  if (!ok) return false;

  // The source must have stayed as it was measured: the same size, nothing after it.
  uint64_t now = 0;
  char probe = 0;
  size_t got = 0;
  if (!src.Size(&now).ok() || now != size || !src.ReadAt(size, &probe, 1, &got).ok() || got != 0) {
    return false;
  }
  if (!dst.Truncate(size).ok()) return false;
  release.done = true;
  for (const CutPart& part : cut) {
    if (part.at != 0 && part.length > 0) {
      lengths[static_cast<size_t>(part.record)] = static_cast<uint8_t>(part.at + part.length);
    }
  }
  if (!dst.Stamp(&out->stamp)) return false;
  out->rewritten = true;
  out->lengths = std::move(lengths);
  out->field = layout.fields[static_cast<size_t>(index)].name;
  if (keys) {
    keys->Placed();
    out->keys = std::move(keys);
    out->key_field = layout.fields[static_cast<size_t>(key_index)].name;
  }
  out->size = size;
  dst.Identity(&out->device, &out->inode);
  if (!dst.Close().ok()) return false;
  src.Close();
  return true;
}

}  // namespace

Status CopyTableRewritingField(const std::string& from, const std::string& to,
                               std::string_view field, FieldRewrite rewrite, CopiedTable* out,
                               std::string_view key_field) {
  *out = CopiedTable();
  if (!WriteFaultArmed() && rewrite != nullptr) {
    CopiedTable done;
    if (RewritingCopy(from, to, field, rewrite, key_field, &done)) {
      *out = std::move(done);
      return Status::OK();
    }
  }
  return CopyFile(from, to);
}

}  // namespace kebo::tables
