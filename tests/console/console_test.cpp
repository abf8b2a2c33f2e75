/*
 * Drives a Console through its waits, keyboard checks, screen output and shutdown, first over a
 * back end that serves queued inputs from memory, then over one that reads and writes pipes. The
 * cancel and terminate hooks throw, so a test sees an interrupted wait as a C++ exception. The
 * signal tests depend on pending flags shared by the whole process: a handler sets one, and the
 * console's next wait or check clears it and calls the hook.
 */
#include "console/console.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/keys.h"
#include "console/memory_backend.h"
#include "console/scripted_backend.h"

namespace kebo::console {
namespace {

struct Cancelled {};
struct Terminated {
  int signal_number;
};

// A console over a memory back end, with hooks that throw as the run's do.
struct Rig {
  explicit Rig(std::vector<MemoryInput> inputs, int rows = 25, int cols = 80) {
    auto owned = std::make_unique<MemoryBackend>(std::move(inputs));
    // The pointer must be taken before the move, which leaves owned empty. The console owns the
    // back end, so the pointer is good only while the console lives.
    backend = owned.get();
    console = std::make_unique<Console>(std::move(owned), rows, cols);
    console->SetCancelHook([] { throw Cancelled{}; });
    console->SetTerminateHook([](int s) { throw Terminated{s}; });
  }
  MemoryBackend* backend;
  std::unique_ptr<Console> console;
};

std::vector<MemoryInput> Inputs(std::vector<int> keys) {
  std::vector<MemoryInput> out;
  for (int k : keys) out.push_back(MemoryInput{k});
  return out;
}

// Installs the handlers for one test and leaves no flag behind.
class SignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearSignalFlagsForTesting();
    // What SIGINT did before: the default in a shell's foreground, ignored in a job that a
    // shell without job control started in the background.
    sigaction(SIGINT, nullptr, &before_int_);
    // Installing comes after the query above; in the other order before_int_ would hold the test's
    // own handler.
    InstallSignalHandlers();
  }
  void TearDown() override {
    // With the handlers gone first, a late signal can't set a flag again after the clearing.
    RemoveSignalHandlers();
    ClearSignalFlagsForTesting();
  }
  struct sigaction before_int_ = {};
};

TEST(ConsoleTest, KeysComeInOrderThenEnterForever) {
  Rig rig(Inputs({'a', key::kF1, key::kEsc}));
  EXPECT_EQ(rig.console->WaitKey(), 'a');
  EXPECT_EQ(rig.console->WaitKey(), key::kF1);
  EXPECT_EQ(rig.console->WaitKey(), key::kEsc);
  // Once its inputs are used up, the back end answers a read with Enter and counts it, so these
  // waits return instead of hanging.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.console->WaitKey(), key::kEnter);
  EXPECT_EQ(rig.backend->reads_past_end(), 3);
}

TEST(ConsoleTest, TypeAheadHoldsFiftyKeysAndDropsTheRest) {
  std::vector<int> keys;
  for (int i = 0; i < 60; ++i) keys.push_back('A' + i % 26);
  Rig rig(Inputs(keys));
  rig.console->CheckKeyboard();
  EXPECT_EQ(rig.console->TypeAheadSize(), Console::kTypeAhead);
  EXPECT_EQ(rig.backend->remaining(), 0u);  // the ten extra keys were taken and dropped
  for (int i = 0; i < 50; ++i) ASSERT_EQ(rig.console->WaitKey(), keys[i]) << i;
  // The fifty buffered keys are spent and the back end is empty, so this wait is the first one to
  // read past the end.
  EXPECT_EQ(rig.console->WaitKey(), key::kEnter);
  EXPECT_EQ(rig.backend->reads_past_end(), 1);
}

TEST(ConsoleTest, TypeAheadIsReadBeforeNewKeys) {
  Rig rig(Inputs({'x', 'y'}));
  rig.console->CheckKeyboard();
  rig.backend->Add({'z'});
  EXPECT_EQ(rig.console->WaitKey(), 'x');
  EXPECT_EQ(rig.console->WaitKey(), 'y');
  EXPECT_EQ(rig.console->WaitKey(), 'z');
}

TEST(ConsoleTest, AltCCancelsAtAWait) {
  Rig rig(Inputs({'a', key::kAltC, 'b'}));
  EXPECT_EQ(rig.console->WaitKey(), 'a');
  EXPECT_THROW(rig.console->WaitKey(), Cancelled);
  EXPECT_EQ(rig.console->WaitKey(), 'b');  // the cancel key was consumed
}

TEST(ConsoleTest, AltCCancelsAtAKeyboardCheckAndKeepsEarlierKeys) {
  Rig rig(Inputs({'a', key::kAltC, 'b'}));
  // The check moves 'a' into the type-ahead, takes Alt+C and throws, which leaves 'b' unread in
  // the back end.
  EXPECT_THROW(rig.console->CheckKeyboard(), Cancelled);
  EXPECT_EQ(rig.console->TypeAheadSize(), 1u);
  EXPECT_EQ(rig.backend->remaining(), 1u);  // the check stopped at the cancel key
}

TEST(ConsoleTest, AltCWithoutAHookIsSwallowed) {
  auto owned = std::make_unique<MemoryBackend>(std::vector<int>{key::kAltC, 'q'});
  Console console(std::move(owned), 5, 5);
  EXPECT_EQ(console.WaitKey(), 'q');
}

TEST(ConsoleTest, ClicksReachOnlyWaitsThatAcceptThem) {
  Rig rig({Click(3, 4), MemoryInput{'k'}, Click(7, 8)});
  EXPECT_EQ(rig.console->WaitKey(), 'k');  // the first click is dropped
  EXPECT_FALSE(rig.backend->mouse_on());
  EXPECT_EQ(rig.console->WaitKey(Accept::kKeysAndMouse), key::kMouseLeft);
  int row, col;
  rig.console->LastMouse(&row, &col);
  EXPECT_EQ(row, 7);
  EXPECT_EQ(col, 8);
  EXPECT_FALSE(rig.backend->mouse_on());  // reporting is off again after the wait
}

TEST(ConsoleTest, WaitShowsTheScreenAndChecksShowOnlyChanges) {
  Rig rig(Inputs({'a'}), 3, 10);
  // QOut breaks the line before it writes, so from row 0 the text lands on row 1, followed by
  // blanks up to the ten columns.
  rig.console->screen().QOut("hello");
  EXPECT_EQ(rig.console->WaitKey(), 'a');
  ASSERT_EQ(rig.backend->presented().size(), 1u);
  EXPECT_EQ(rig.backend->presented()[0].RowBytes(1), "hello     ");
  rig.console->CheckKeyboard();
  EXPECT_EQ(rig.backend->presented().size(), 1u);  // nothing changed
  rig.console->screen().QOut("line 73");
  rig.console->CheckKeyboard();
  ASSERT_EQ(rig.backend->presented().size(), 2u);
  EXPECT_EQ(rig.backend->presented()[1].RowBytes(2), "line 73   ");
}

TEST(ConsoleTest, ShutdownHappensOnce) {
  auto owned = std::make_unique<MemoryBackend>();
  MemoryBackend* backend = owned.get();
  Console console(std::move(owned), 2, 3);
  console.WaitKey();
  EXPECT_EQ(backend->shutdown_count(), 0);
  console.screen().Put(0, 0, "end", Color::kStandard);
  console.Shutdown();
  console.Shutdown();
  EXPECT_EQ(backend->shutdown_count(), 1);
  ASSERT_NE(backend->final_screen(), nullptr);
  EXPECT_EQ(backend->final_screen()->Dump(), "end\n");
}

TEST_F(SignalTest, BreakSignalCancelsAtTheNextRead) {
  Rig rig(Inputs({'a', 'b'}));
  // raise returns only after the handler has run on this thread, so the flag is already set on the
  // next line.
  raise(SIGINT);
  EXPECT_TRUE(BreakPending());
  // The wait looks at the pending break before it takes a key, and the flag is cleared by the time
  // it throws.
  EXPECT_THROW(rig.console->WaitKey(), Cancelled);
  EXPECT_FALSE(BreakPending());
  EXPECT_EQ(rig.console->WaitKey(), 'a');  // no key was lost
}

TEST_F(SignalTest, BreakSignalCancelsAtAKeyboardCheck) {
  Rig rig(Inputs({}));
  rig.console->CheckKeyboard();
  raise(SIGINT);
  EXPECT_THROW(rig.console->CheckKeyboard(), Cancelled);
  EXPECT_NO_THROW(rig.console->CheckKeyboard());
}

TEST_F(SignalTest, BreakArrivingDuringAReadCancelsBeforeTheKeyIsReturned) {
  Rig rig(Inputs({'a', 'b'}));
  rig.backend->SetDeliverHook([](size_t index) {
    // Index 0 delivers 'a' undisturbed; the signal comes while 'b', index 1, is being delivered,
    // so that wait throws instead of returning it.
    if (index == 1) raise(SIGINT);
  });
  EXPECT_EQ(rig.console->WaitKey(), 'a');
  EXPECT_THROW(rig.console->WaitKey(), Cancelled);
}

TEST_F(SignalTest, TerminateSignalsReachTheTerminateHook) {
  for (int signal_number : {SIGTERM, SIGHUP}) {
    Rig rig(Inputs({'a'}));
    raise(signal_number);
    EXPECT_EQ(TerminatePending(), signal_number);
    try {
      rig.console->CheckKeyboard();
      ADD_FAILURE() << "no terminate for " << signal_number;
    } catch (const Terminated& t) {
      EXPECT_EQ(t.signal_number, signal_number);
    }
    EXPECT_EQ(TerminatePending(), 0);
  }
}

TEST_F(SignalTest, TerminateOutranksAPendingBreak) {
  Rig rig(Inputs({}));
  raise(SIGINT);
  // SIGTERM is raised second and still wins, so rank decides and not arrival. The break stays
  // pending and cancels the wait after it.
  raise(SIGTERM);
  EXPECT_THROW(rig.console->WaitKey(), Terminated);
  EXPECT_THROW(rig.console->WaitKey(), Cancelled);
}

TEST_F(SignalTest, RemovingTheHandlersRestoresThePreviousOnes) {
  RemoveSignalHandlers();
  struct sigaction current = {};
  sigaction(SIGINT, nullptr, &current);
  EXPECT_EQ(current.sa_handler, before_int_.sa_handler);
  InstallSignalHandlers();
  sigaction(SIGINT, nullptr, &current);
  EXPECT_NE(current.sa_handler, SIG_DFL);
  EXPECT_NE(current.sa_handler, SIG_IGN);
  // Without SA_RESTART a blocked read fails with EINTR when the signal arrives, which gives a
  // waiting console the chance to see the flag.
  EXPECT_EQ(current.sa_flags & SA_RESTART, 0);
}

// A pipe standing in for standard input and output.
struct Pipe {
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void Write(const std::string& bytes) {
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Setting the descriptor to -1 lets a test close an end early and the destructor run later
  // without closing a reused descriptor number.
  void CloseWrite() {
    if (fds[1] >= 0) close(fds[1]);
    fds[1] = -1;
  }
  void CloseRead() {
    if (fds[0] >= 0) close(fds[0]);
    fds[0] = -1;
  }
  // Reads until end of file, so the write end must be closed first or the last read blocks.
  std::string ReadAll() {
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    return out;
  }
  int fds[2] = {-1, -1};
};

TEST(ScriptedBackendTest, DecodesTheInputThenAnswersEnterAndDumpsAtShutdown) {
  Pipe in, out;
  in.Write("ab\x1b[A");
  in.Write("ü\x1b");  // the ESC at the end of the input is Esc
  in.CloseWrite();
  Console console(std::make_unique<ScriptedBackend>(in.fds[0], out.fds[1]), ScriptedBackend::kRows,
                  ScriptedBackend::kCols);
  std::vector<int> keys;
  for (int i = 0; i < 8; ++i) keys.push_back(console.WaitKey());
  EXPECT_EQ(keys, (std::vector<int>{'a', 'b', key::kUp, 129, key::kEsc, key::kEnter, key::kEnter,
                                    key::kEnter}));
  console.CheckKeyboard();  // takes nothing from the input
  EXPECT_EQ(console.TypeAheadSize(), 0u);
  // From row 14 QOut moves to row 15, so fifteen line breaks come before the prompt in the dump.
  // DevOut then adds byte 0x81, the code page's ü, on the same row.
  console.screen().SetPos(14, 0);
  console.screen().QOut("Press any key to continue...");
  console.screen().DevOut("\x81");
  console.Shutdown();
  out.CloseWrite();
  EXPECT_EQ(out.ReadAll(), std::string(15, '\n') + "Press any key to continue...ü\n");
}

TEST(ScriptedBackendTest, KeysTypedAheadInThePipeWaitForTheRead) {
  Pipe in, out;
  // The literal is in two parts because a \x escape takes every hex digit that follows, and 'c' is
  // one.
  in.Write(
      "\x1b"
      "c");  // ESC then "c": Esc and a letter, not Alt+C
  Console console(std::make_unique<ScriptedBackend>(in.fds[0], out.fds[1]), 25, 80);
  console.SetCancelHook([] { throw Cancelled{}; });
  console.CheckKeyboard();
  EXPECT_EQ(console.WaitKey(), key::kEsc);
  EXPECT_EQ(console.WaitKey(), 'c');
}

TEST(ScriptedBackendTest, ShutdownSurvivesAClosedOutput) {
  Pipe in, out;
  in.CloseWrite();
  out.CloseRead();
  Console console(std::make_unique<ScriptedBackend>(in.fds[0], out.fds[1]), 25, 80);
  console.screen().Put(0, 0, "x", Color::kStandard);
  console.Shutdown();  // EPIPE, not death by SIGPIPE
  struct sigaction current = {};
  sigaction(SIGPIPE, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
}

TEST_F(SignalTest, BreakWakesABlockedScriptedRead) {
  Pipe in, out;  // the write end stays open: the read blocks
  Console console(std::make_unique<ScriptedBackend>(in.fds[0], out.fds[1]), 25, 80);
  console.SetCancelHook([] { throw Cancelled{}; });
  // The signal must hit this very thread: sent to the process, it could be handled by the sender
  // and leave the read blocked.
  const pthread_t reader = pthread_self();
  std::atomic<bool> done{false};
  std::thread sender([&] {
    // Repeat until the wait has ended, in case the first signal lands before the read blocks.
    while (!done) {
      pthread_kill(reader, SIGINT);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  EXPECT_THROW(console.WaitKey(), Cancelled);
  // The flag must be set before the join, or the sender's loop would not end. The join in turn
  // comes before TearDown removes the handlers, since a later SIGINT could then end the process. A
  // break left pending by the last signal is cleared there too.
  done = true;
  sender.join();
}

}  // namespace
}  // namespace kebo::console
