/*
 * Replays a prepared list of keys and clicks and keeps the screens it is shown, so a console can
 * run without a terminal. ReadKey and PollKey share one position in the list.
 */
#include "console/memory_backend.h"

namespace kebo::console {

MemoryBackend::MemoryBackend(std::vector<int> keys) { Add(std::move(keys)); }

MemoryBackend::MemoryBackend(std::vector<MemoryInput> inputs) : inputs_(std::move(inputs)) {}

void MemoryBackend::Add(std::vector<int> keys) {
  for (int code : keys) inputs_.push_back(MemoryInput{code});
}

void MemoryBackend::AddInput(MemoryInput input) { inputs_.push_back(input); }

void MemoryBackend::Present(const Screen& screen) { presented_.push_back(screen); }

int MemoryBackend::Deliver() {
  const size_t index = next_++;
  if (deliver_hook_) deliver_hook_(index);
  // Looked up after the hook, so inputs the hook adds cannot invalidate the reference.
  const MemoryInput& input = inputs_[index];
  if (input.key == key::kMouseLeft) {
    mouse_row_ = input.row;
    mouse_col_ = input.col;
  }
  return input.key;
}

int MemoryBackend::ReadKey() {
  if (next_ < inputs_.size()) return Deliver();
  // An exhausted list answers Enter instead of blocking, and the count records that it happened.
  ++reads_past_end_;
  return key::kEnter;
}

int MemoryBackend::PollKey() {
  if (!poll_delivers_ || next_ >= inputs_.size()) return key::kNone;
  return Deliver();
}

void MemoryBackend::LastMouse(int* row, int* col) const {
  *row = mouse_row_;
  *col = mouse_col_;
}

void MemoryBackend::Shutdown(const Screen& screen) {
  ++shutdown_count_;
  final_.assign(1, screen);
}

}  // namespace kebo::console
