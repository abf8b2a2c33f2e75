// A back end for tests: keys (and left clicks) come from a list, and every Present keeps a
// copy of the screen so a test can look at what was shown at each step. Once the list is
// used up every read returns Enter, as in scripted mode, so a run always ends.
#pragma once

#include <functional>
#include <vector>

#include "console/console.h"

namespace kebo::console {

// One input: a key code, or key::kMouseLeft with the clicked cell.
struct MemoryInput {
  int key = key::kNone;
  int row = -1;
  int col = -1;
};

inline MemoryInput Click(int row, int col) { return MemoryInput{key::kMouseLeft, row, col}; }

class MemoryBackend : public Backend {
 public:
  MemoryBackend() = default;
  explicit MemoryBackend(std::vector<int> keys);
  explicit MemoryBackend(std::vector<MemoryInput> inputs);

  void Present(const Screen& screen) override;
  int ReadKey() override;
  // Returns the next listed input as a key typed ahead; kNone once the list is used up (or
  // when polling is turned off), so a poll never invents keys.
  int PollKey() override;
  void LastMouse(int* row, int* col) const override;
  void SetMouse(bool on) override { mouse_on_ = on; }
  void Shutdown(const Screen& screen) override;

  // More inputs, appended to the list.
  void Add(std::vector<int> keys);
  void AddInput(MemoryInput input);
  // With polling off, listed inputs are only delivered by ReadKey (a user who types nothing
  // while the program is busy).
  void set_poll_delivers(bool on) { poll_delivers_ = on; }
  // Called with the input's index just before ReadKey or PollKey hands a listed input over,
  // e.g. to raise a signal at a chosen moment.
  void SetDeliverHook(std::function<void(size_t)> hook) { deliver_hook_ = std::move(hook); }

  // Every screen shown, oldest first.
  const std::vector<Screen>& presented() const { return presented_; }
  // The screen given to Shutdown, when it has happened.
  const Screen* final_screen() const { return final_.empty() ? nullptr : &final_.front(); }
  int shutdown_count() const { return shutdown_count_; }
  // Inputs not yet delivered.
  size_t remaining() const { return inputs_.size() - next_; }
  // Reads answered with Enter because the list was used up.
  int reads_past_end() const { return reads_past_end_; }
  bool mouse_on() const { return mouse_on_; }

 private:
  int Deliver();

  std::vector<MemoryInput> inputs_;
  size_t next_ = 0;
  bool poll_delivers_ = true;
  bool mouse_on_ = false;
  int mouse_row_ = -1;
  int mouse_col_ = -1;
  int reads_past_end_ = 0;
  int shutdown_count_ = 0;
  std::function<void(size_t)> deliver_hook_;
  std::vector<Screen> presented_;
  std::vector<Screen> final_;
};

}  // namespace kebo::console
