// The log's SHA-256 of a file, summed on its own thread from copies of the
// bytes as they are written, or as they are lent while being written.

#include "recorder/file_digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "support/fake_host.h"
#include "support/no_threads.h"
#include "verify/sha256.h"

namespace pelkor::testing {
namespace {

// sha256sum's digest of the bytes, in whatever pieces and batches they come:
// none at all, empty pieces, and batches that outrun the thread's room so
// that the writer waits for it; handed over, lent while written, or both in
// turn (a header added, then the audio lent).
TEST(FileSha256, IsTheDigestOfTheBytesInOrder) {
  enum class Given { added, lent, inTurn };
  struct Case {
    const char* what;
    std::size_t batches;
    std::size_t batchBytes;
    Given given;
  };
  const Case cases[] = {
      {"nothing", 0, 0, Given::added},
      {"one small batch", 1, 44, Given::added},
      {"batches of about a MiB", 12, (1u << 20) + 3, Given::added},
      {"batches larger than the room", 3, FileSha256::kHeldBytes + 5, Given::added},
      {"one small batch lent", 1, 44, Given::lent},
      {"batches of about a MiB lent", 12, (1u << 20) + 3, Given::lent},
      {"batches larger than the room lent", 3, FileSha256::kHeldBytes + 5, Given::lent},
      {"added and lent in turn", 9, (1u << 19) + 1, Given::inTurn},
  };
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string all;
    FileSha256 digest;
    for (std::size_t b = 0; b < c.batches; ++b) {
      std::vector<uint8_t> bytes(c.batchBytes);
      for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(rng());
      all.append(bytes.begin(), bytes.end());
      const std::span<const uint8_t> whole(bytes);
      const std::size_t cut = bytes.size() / 3;
      const std::span<const uint8_t> pieces[] = {whole.first(cut), whole.subspan(cut, 0),
                                                 whole.subspan(cut)};
      if (c.given == Given::lent || (c.given == Given::inTurn && b % 2 == 1)) {
        digest.lend(pieces);
        digest.settle();
      } else {
        digest.add(pieces);
      }
      // Added or settled, the copies are the digest's own: the bytes (and
      // the list of pieces) may change at once.
      std::fill(bytes.begin(), bytes.end(), uint8_t{0});
    }
    EXPECT_EQ(digest.finish(), sha256Hex(all));
  }
}

// Where its threads cannot be started (no room for their stacks), the
// digest is summed as the bytes come, added or lent, and is the same.
TEST(FileSha256, WithoutRoomForItsThreadsSumsOnTheCallersThread) {
  if (kThreadSanitizer) GTEST_SKIP() << "no threads in a forked child under TSan";
  std::vector<uint8_t> bytes(3 * FileSha256::kHeldBytes + 7);
  std::mt19937 rng(11);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(rng());
  EXPECT_TRUE(holdsWithoutThreads([&] {
    FileSha256 digest;
    const std::span<const uint8_t> whole(bytes);
    const std::span<const uint8_t> first[] = {whole.first(44)};
    const std::span<const uint8_t> rest[] = {whole.subspan(44)};
    digest.add(first);
    digest.lend(rest);
    digest.settle();
    return digest.finish() == sha256Hex(std::string(bytes.begin(), bytes.end()));
  }));
}

// Read back, a file gives its digest only when it reads whole: a read that
// fails part way gives none, never the digest of the part it read.
TEST(FileSha256, OfAFileReadBackIsNoneUnlessItReadsWhole) {
  MemoryFileSystem files;
  const std::string content(200000, 'x');
  files.add("whole.wav", content);
  files.add("cut.wav", content);
  files.files["cut.wav"].readErrorAfterBytes = 70000;
  EXPECT_EQ(fileSha256(files, "whole.wav"), sha256Hex(content));
  EXPECT_EQ(fileSha256(files, "cut.wav"), "");
  EXPECT_EQ(fileSha256(files, "missing.wav"), "");
}

}  // namespace
}  // namespace pelkor::testing
