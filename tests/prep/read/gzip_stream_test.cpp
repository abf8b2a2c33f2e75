/*
 * Builds gzip and plain files in a scratch directory, reads them back through ByteStream and
 * checks the bytes, the error text and the progress counters. SampleText supplies repeatable input
 * sized in units of kStreamChunk, so that decoding has to cross buffer boundaries. ReadAll drains
 * a file into a ReadResult, which the content and damage tests then compare with what they wrote.
 * The tests of failed opens and of counters use the stream directly.
 */
#include "prep/read/gzip_stream.h"

#include <gtest/gtest.h>

#include <random>

#include "prep/read/gzip_test_util.h"
#include "testutil.h"

namespace kebo::prep {
namespace {

using kebo::testing::GzipMember;
using kebo::testing::ScratchDir;
using kebo::testing::WriteFile;

// Text that compresses like real works do, larger than the stream's buffers.
std::string SampleText(size_t size, uint32_t seed = 1) {
  // The fixed seed gives the same text on every run, so a failure can be reproduced.
  std::mt19937 r(seed);
  std::string s;
  const char* words[] = {"citation",   "index", "W2741809807", "https://openalex.org/", "\"id\":",
                         "disruption", "1999",  "focal",       "{\"a\": [1, 2]}",       "\n"};
  while (s.size() < size) {
    s += words[r() % 10];
    s += ' ';
  }
  // The loop overshoots by up to one word and a space; cutting back gives exactly the requested
  // size, perhaps in mid-word.
  s.resize(size);
  return s;
}

struct ReadResult {
  Status status;
  std::string data;
};

// Stops at the first error or at an OK read of zero bytes, which marks the end. A failed open
// returns empty data, while a failed read keeps what was decoded before it.
ReadResult ReadAll(const std::string& path, size_t step = 100000) {
  ReadResult out;
  std::unique_ptr<ByteStream> s;
  out.status = ByteStream::Open(path, &s);
  if (!out.status.ok()) return out;
  std::string buf(step, '\0');
  for (;;) {
    size_t got = 0;
    out.status = s->Read(buf.data(), buf.size(), &got);
    if (!out.status.ok() || got == 0) break;
    out.data.append(buf, 0, got);
  }
  return out;
}

TEST(GzipStreamTest, ReadsPlainAndCompressedFilesAlike) {
  ScratchDir dir;
  const std::string text = SampleText(3 * kStreamChunk + 12345);
  const std::string half = text.substr(0, text.size() / 2);
  const std::string rest = text.substr(text.size() / 2);
  // The empty middle member yields no bytes, yet must not be mistaken for the end of the file, or
  // the second half would be lost.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"plain", text},
      {"one member", GzipMember(text)},
      {"members", GzipMember(half) + GzipMember("") + GzipMember(rest, 1)},
      {"zero padding", GzipMember(text) + std::string(5000, '\0')},
      {"stored blocks", GzipMember(text, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "in", c.bytes);
    for (size_t step : {size_t{1} << 20, size_t{7777}}) {
      ReadResult r = ReadAll(dir / "in", step);
      ASSERT_TRUE(r.status.ok()) << r.status.error().description;
      EXPECT_EQ(r.data, text);
    }
  }
}

TEST(GzipStreamTest, ByteAtATimeAndEmptyFiles) {
  ScratchDir dir;
  WriteFile(dir / "gz", GzipMember("{\"id\": \"W1\"}\n"));
  ReadResult r = ReadAll(dir / "gz", 1);
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(r.data, "{\"id\": \"W1\"}\n");
  WriteFile(dir / "empty", "");
  r = ReadAll(dir / "empty");
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(r.data, "");
  // One byte is too short for the two-byte gzip magic, so even a leading 0x1f has to come back as
  // plain data.
  WriteFile(dir / "short", "\x1f");
  r = ReadAll(dir / "short");
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(r.data, "\x1f");
}

TEST(GzipStreamTest, DamagedStreamsFailNamingTheFile) {
  ScratchDir dir;
  const std::string text = SampleText(2 * kStreamChunk);
  const std::string gz = GzipMember(text);
  std::string flipped = gz;
  // Damage here may surface as invalid deflate data or as a checksum mismatch, so the case below
  // expects just the member number.
  flipped[gz.size() / 2] ^= 0x55;
  std::string bad_crc = gz;
  // The trailer's last eight bytes are the CRC and then the length, four bytes each: size - 6
  // falls in the CRC, size - 2 in the length.
  bad_crc[gz.size() - 6] ^= 1;
  std::string bad_size = gz;
  bad_size[gz.size() - 2] ^= 1;
  // A second member whose header is sound and whose data is not deflate.
  const std::string bad_second =
      gz + std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10) + std::string(300, '\xff');
  struct Case {
    const char* name;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"cut in the header", gz.substr(0, 5), "ends early"},
      {"cut in the data", gz.substr(0, gz.size() / 2), "ends early"},
      {"cut in the trailer", gz.substr(0, gz.size() - 3), "ends early"},
      {"second member cut", gz + gz.substr(0, 100), "ends early"},
      {"flipped byte", flipped, "gzip member 1"},
      {"checksum", bad_crc, "checksum"},
      {"length", bad_size, "checksum or length"},
      {"second member not deflate", bad_second, "gzip member 2"},
      {"garbage after", gz + "trailing text", "are not a gzip member"},
      {"zeros then garbage", gz + std::string(10, '\0') + "x", "are not a gzip member"},
  };
  // Each message must carry both the path and the reason.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "in.gz", c.bytes);
    ReadResult r = ReadAll(dir / "in.gz");
    ASSERT_FALSE(r.status.ok());
    const std::string& d = r.status.error().description;
    EXPECT_NE(d.find(dir / "in.gz"), std::string::npos) << d;
    EXPECT_NE(d.find(c.says), std::string::npos) << d;
  }
}

TEST(GzipStreamTest, MissingFilesAndDirectoriesFail) {
  ScratchDir dir;
  std::unique_ptr<ByteStream> s;
  Status st = ByteStream::Open(dir / "none", &s);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().description.find("cannot open"), std::string::npos);
  st = ByteStream::Open(dir.path(), &s);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().description.find("directory"), std::string::npos);
}

TEST(GzipStreamTest, CountsStoredAndDecodedBytes) {
  ScratchDir dir;
  // Multiplication comes first, giving two and a half chunks, so the last one is partial.
  const std::string text = SampleText(kStreamChunk * 5 / 2);
  const std::string gz = GzipMember(text);
  WriteFile(dir / "in.gz", gz);
  std::unique_ptr<ByteStream> s;
  ASSERT_TRUE(ByteStream::Open(dir / "in.gz", &s).ok());
  EXPECT_TRUE(s->compressed());
  EXPECT_EQ(s->file_size(), gz.size());
  std::string buf(1 << 16, '\0');
  // Starts nonzero so that the loop makes its first read.
  size_t got = 1;
  while (got > 0) ASSERT_TRUE(s->Read(buf.data(), buf.size(), &got).ok());
  EXPECT_EQ(s->stored_done(), gz.size());
  EXPECT_EQ(s->decoded_done(), text.size());
}

}  // namespace
}  // namespace kebo::prep
