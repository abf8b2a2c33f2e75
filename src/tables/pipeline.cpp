#include "tables/pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kebo::tables {

bool RunOrdered(uint64_t chunks, unsigned workers, size_t chunk_bytes, IoBuffer::Pages pages,
                const std::function<bool(uint64_t, char*)>& produce,
                const std::function<bool(uint64_t, const char*)>& consume) {
  if (chunks == 0) return true;
  workers = static_cast<unsigned>(std::clamp<uint64_t>(workers, 1, chunks));
  const uint64_t nslots = uint64_t{workers} + 2;
  struct Slot {
    IoBuffer buf;
    uint64_t chunk = 0;
    int state = 0;  // 0 free, 1 ready, 2 producing it failed
  };
  std::vector<Slot> slots(nslots);
  for (Slot& s : slots) s.buf = IoBuffer(chunk_bytes, pages);

  // One lock; the consumer waits on `ready` for the chunk it wants next, the workers on `freed`
  // for their chunk's slot. Each is woken only by what it waits for.
  std::mutex mu;
  std::condition_variable ready, freed;
  uint64_t consumed = 0;           // chunks consumed, in order
  uint64_t wanted = ~uint64_t{0};  // the chunk the consumer waits for, if it waits
  unsigned waiting = 0;            // workers waiting for a slot
  bool abort = false;

  // Each worker takes the next chunk nobody has taken (so that a worker held up by other work
  // on its processor holds up no more than its chunk); chunk c uses slot c % nslots, which is
  // free once chunk c - nslots has been consumed.
  uint64_t next = 0;  // the next chunk to take, under mu
  auto work = [&](unsigned) {
    for (;;) {
      uint64_t c;
      {
        std::unique_lock<std::mutex> lock(mu);
        if (abort || next >= chunks) return;
        c = next++;
        ++waiting;
        freed.wait(lock, [&] { return abort || c < consumed + nslots; });
        --waiting;
        if (abort) return;
      }
      Slot& slot = slots[c % nslots];
      const bool ok = produce(c, slot.buf.data());
      std::lock_guard<std::mutex> lock(mu);
      slot.chunk = c;
      slot.state = ok ? 1 : 2;
      if (c == wanted) ready.notify_one();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers);
  // Stops and joins the workers however this function is left.
  struct Joiner {
    std::vector<std::thread>& threads;
    std::mutex& mu;
    std::condition_variable& freed;
    bool& abort;
    ~Joiner() {
      {
        std::lock_guard<std::mutex> lock(mu);
        abort = true;
        freed.notify_all();
      }
      for (std::thread& t : threads) t.join();
    }
  } joiner{threads, mu, freed, abort};
  for (unsigned w = 0; w < workers; ++w) threads.emplace_back(work, w);

  for (uint64_t c = 0; c < chunks; ++c) {
    Slot& slot = slots[c % nslots];
    {
      std::unique_lock<std::mutex> lock(mu);
      wanted = c;
      ready.wait(lock, [&] { return slot.state != 0 && slot.chunk == c; });
      wanted = ~uint64_t{0};
      if (slot.state != 1) return false;
    }
    if (!consume(c, slot.buf.data())) return false;
    std::lock_guard<std::mutex> lock(mu);
    slot.state = 0;
    ++consumed;
    if (waiting > 0) freed.notify_all();
  }
  return true;
}

}  // namespace kebo::tables
