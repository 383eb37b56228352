#pragma once
// Test and copy (--test): each track of the range is read once more than the
// copy that is written, a test read before it, and their CRC32s compared; a
// track whose reads differ is read again until a read agrees with the copy,
// or two others agree without it, at most kTestRereads times. A copy no
// other read agrees with is damage.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "recorder/recorder.h"
#include "recorder/rip_checks.h"
#include "recorder/run_record.h"
#include "recorder/stream_start.h"
#include "recorder/test_reads.h"

namespace pelkor {

// How often a track whose reads differ is read again (--retries will set it).
inline constexpr int kTestRereads = 5;

// The test read over the stream that `started` is; the stream is used up.
// `request` and `disc` are the run's, for the plan.
TestReads testRead(RecorderParts& parts, RunStream& started, const DiscLayout& disc);

// The copy's CRC32 of a track it holds whole; none for one it does not.
using CopyCrcOf = std::function<std::optional<uint32_t>(uint8_t number)>;

// Each track the test read and the copy both hold whole is confirmed when
// their CRC32s agree; of a track the copy does not hold whole nothing is
// said, and its reads are dropped.
void judgeCopies(TestReads& reads, const CopyCrcOf& copyOf);

// After the copy: judges each track, then, when `readAgain`, reads again
// each track whose test read and copy differ, until a key or a signal ends
// those reads (`reads` then tells which). A copy a key, a signal or a failed
// write ended is judged on what both passes read whole, and nothing more is
// read.
void confirmCopies(RecorderParts& parts, const RunRecord& run, TestReads& reads, bool readAgain);

// A stream's start is proven on a drive that lands where it is sent (no
// copies wanted, no block shifted), or by copies whose landings proved
// where the drive's target lies: the stream tells which.
bool startProven(const StreamDamage& damage);

// "Warning - N tracks ..." when a copy is not confirmed, and why the reads
// may differ when a pass's start could not be proven; true when one is not.
bool reportUnconfirmed(TextSink& console, const TestReads& reads);

}  // namespace pelkor
