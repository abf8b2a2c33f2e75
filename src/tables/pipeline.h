// Work produced in chunks by several threads and consumed in order by the calling thread: a
// copy whose reads and rewrites run ahead of the one thread that writes, an index whose pages
// are filled ahead of its writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "tables/io_buffer.h"

namespace kebo::tables {

// Produces chunks 0 to chunks - 1 on `workers` threads (produce(c, buf) fills a buffer of
// `chunk_bytes`) and hands them to consume(c, buf) on the calling thread in order, with at
// most a few chunks made ahead. Stops at the first produce or consume that returns false and
// returns false; true when every chunk was consumed. Should consume throw, the workers are
// stopped and joined before the exception goes on.
bool RunOrdered(uint64_t chunks, unsigned workers, size_t chunk_bytes, IoBuffer::Pages pages,
                const std::function<bool(uint64_t, char*)>& produce,
                const std::function<bool(uint64_t, const char*)>& consume);

}  // namespace kebo::tables
