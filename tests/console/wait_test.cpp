#include "console/wait.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/get.h"
#include "console/keys.h"
#include "console/memory_backend.h"
#include "picture.h"

namespace kebo::console {
namespace {

using testing::RowText;

constexpr std::string_view kPrompt = "Press any key to continue...";

// A 16 x 63 console with the cursor where the result screen leaves it: row 14, column 0.
std::unique_ptr<Console> ResultScreen(MemoryBackend** keys, std::vector<int> codes) {
  auto backend = std::make_unique<MemoryBackend>(std::move(codes));
  *keys = backend.get();
  auto console = std::make_unique<Console>(std::move(backend), 16, 63);
  console->screen().SetPos(14, 0);
  return console;
}

TEST(FinalWaitTest, EchoesCharacterKeysOnly) {
  struct Case {
    const char* name;
    int code;
    std::string echo;  // what follows the prompt on row 15
  };
  const Case cases[] = {
      {"letter", 'y', "y"},
      {"blank", ' ', " "},
      {"highest character", 255, "\xFF"},
      {"esc", key::kEsc, ""},
      {"enter", key::kEnter, ""},
      {"f1", key::kF1, ""},
      {"left", key::kLeft, ""},
      {"meaningless key", key::kIgnored, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryBackend* keys = nullptr;
    std::unique_ptr<Console> console = ResultScreen(&keys, {c.code, 'x'});
    EXPECT_EQ(Wait(*console), c.code);
    const Screen& screen = console->screen();
    const std::string expected = std::string(kPrompt) + c.echo;
    EXPECT_EQ(screen.RowBytes(15), expected + std::string(63 - expected.size(), ' '));
    EXPECT_EQ(screen.Row(), 15);
    EXPECT_EQ(screen.Col(), 28 + static_cast<int>(c.echo.size()));
    EXPECT_EQ(RowText(screen, 14), std::string(63, ' '));
    EXPECT_EQ(keys->remaining(), 1u);
    // The echo has been shown, not only drawn into the model.
    EXPECT_EQ(keys->presented().back().RowBytes(15), screen.RowBytes(15));
  }
}

TEST(FinalWaitTest, KeyTypedAheadOfTheWaitEndsIt) {
  // Eleven keys at the form: the tenth ends the entry, the eleventh answers the final wait.
  std::vector<int> codes;
  for (char ch : std::string("abcdefghijk")) codes.push_back(ch);
  MemoryBackend* keys = nullptr;
  std::unique_ptr<Console> console = ResultScreen(&keys, codes);
  std::string label(10, ' ');
  std::vector<GetField> getlist;
  getlist.emplace_back(
      5, 6, [&] { return label; }, [&](const std::string& t) { label = t; });
  FormSettings settings;
  ReadModal(*console, getlist, settings);
  EXPECT_EQ(label, "abcdefghij");

  console->screen().SetPos(14, 0);
  EXPECT_EQ(Wait(*console), 'k');
  EXPECT_EQ(console->screen().RowBytes(15).substr(0, 29), std::string(kPrompt) + "k");
  EXPECT_EQ(keys->reads_past_end(), 0);
}

}  // namespace
}  // namespace kebo::console
