// Scripted mode: used when standard input is not a terminal. Nothing is drawn while the
// program runs; keys are decoded from standard input as a terminal would send them, and once
// the input has ended every read is Enter, so a run always ends. Shutdown writes the screen
// dump to standard output. The pipe itself is the type-ahead: polls never take keys from it.
#pragma once

#include <deque>
#include <vector>

#include "console/console.h"
#include "console/key_decoder.h"

namespace kebo::console {

class ScriptedBackend : public Backend {
 public:
  static constexpr int kRows = 25;
  static constexpr int kCols = 80;

  // Keys come from `input_fd`, the dump goes to `output_fd` (standard input and output by
  // default; tests pass pipes).
  explicit ScriptedBackend(int input_fd = 0, int output_fd = 1);

  void Present(const Screen&) override {}
  // Blocks on the input; returns kNone when a signal cut the read short.
  int ReadKey() override;
  int PollKey() override { return key::kNone; }
  void Shutdown(const Screen& screen) override;

 private:
  int input_fd_;
  int output_fd_;
  KeyDecoder decoder_;
  std::deque<int> keys_;
  bool ended_ = false;
};

}  // namespace kebo::console
