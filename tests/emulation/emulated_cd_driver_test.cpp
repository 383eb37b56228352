/*
 * Exercises the emulated CD driver through request records in far memory, then the call table and
 * memory map it rests on. Most driver tests send a record through the strategy and interrupt
 * addresses of the device header, then compare the status word, the transfer area and the request
 * log. Discs with known layouts supply the expected addresses and sector bytes. One test goes by
 * drive number through MSCDEX instead, over drive models that refuse certain reads. The last tests
 * use a bare table and map, without the fixture.
 */
#include "emulation/emulated_cd_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cd/sizes.h"
#include "discs/drive_model.h"
#include "driver_requests.h"

namespace pelkor {
namespace {

using testing::allBytesAre;
using testing::DriverTest;
using testing::failed;
using testing::FarBlock;
using testing::kFill;

// Checks both ways to the entry points, the offsets in the header and the driver's own accessors,
// then what one direct request leaves in the log.
TEST_F(DriverTest, DeviceHeaderNamesRoutinesThatCarryOutTheRequestDirectly) {
  FarAddress header = test->driver.deviceHeader();
  // The 22 bytes reach as far as the unit count at offset 21, which is read below.
  const uint8_t* h = test->memory.resolve(header, 22);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(getLe16(h + control::kHeaderStrategyOffset), test->driver.strategyEntry().offset);
  EXPECT_EQ(getLe16(h + control::kHeaderInterruptOffset), test->driver.interruptEntry().offset);
  // The header holds 16-bit offsets alone, so a caller takes the segment from the header's own
  // address, as callDirect() does. A routine in another segment could not be reached that way.
  EXPECT_EQ(test->driver.strategyEntry().segment, header.segment);
  EXPECT_EQ(h[21], 2) << "units";

  FarBlock answer = query(control::kDeviceHeaderAddress, control::kDeviceHeaderAddressBytes);
  EXPECT_EQ(lastStatus, request::kStatusDone);
  EXPECT_EQ(getFarAddress(answer.bytes + control::kHeaderAddressField), header);
  // The strategy and interrupt calls of one request make a single log entry, written when the
  // request is carried out.
  ASSERT_EQ(test->requests.log().size(), 1u);
  const RequestLogEntry& e = test->requests.log()[0];
  EXPECT_EQ(e.route, RequestRoute::direct);
  EXPECT_EQ(e.command, request::kIoctlInput);
  EXPECT_EQ(e.controlCode, control::kDeviceHeaderAddress);
  EXPECT_EQ(e.transferCount, control::kDeviceHeaderAddressBytes);
  EXPECT_EQ(e.transfer, answer.at);
  EXPECT_EQ(e.status, request::kStatusDone);

  // The strategy call alone carries out nothing.
  FarBlock stop = stopRequest();
  // The log must still hold one entry after this call. The interrupt call below passes a null
  // address, so the stop request can only complete if the driver kept its address from the
  // strategy call.
  test->farCalls.farCall(test->driver.strategyEntry(), stop.at);
  EXPECT_EQ(test->requests.log().size(), 1u);
  test->farCalls.farCall(test->driver.interruptEntry(), {});
  EXPECT_EQ(status(stop), request::kStatusDone);
}

// Unit 0 has a 10-sector pregap and tracks of 40, 30 and 20 sectors, so its tracks start at LBA
// 10, 50 and 80 and its lead-out is at 100.
TEST_F(DriverTest, AudioDiskAndTrackInfoAreRedBookAddressesOfTheLayout) {
  FarBlock disk = query(control::kAudioDiskInfo, control::kAudioDiskInfoBytes);
  EXPECT_EQ(lastStatus, request::kStatusDone);
  EXPECT_EQ(disk.bytes[control::kDiskLowestTrack], 1);
  EXPECT_EQ(disk.bytes[control::kDiskHighestTrack], 3);
  // Lead-out at LBA 100 is 250 sectors from the origin: 00:03:25.
  const uint8_t leadOut[4] = {25, 3, 0, 0};
  EXPECT_EQ(std::memcmp(disk.bytes + control::kDiskLeadOut, leadOut, 4), 0);

  struct Row {
    uint8_t track;
    uint8_t minute, second, frame;
    uint8_t control;
  };
  // A Red Book address counts from 150 sectors before LBA 0, at 75 frames a second. Track 1 at LBA
  // 10 gives 160, or 00:02:10; track 2 at 50 gives 200, or 00:02:50; track 3 at 80 gives 230, or
  // 00:03:05. Control 0x40 marks the data track.
  for (const Row& row : {Row{1, 0, 2, 10, 0x00},  // after the 10-sector pregap
                         Row{2, 0, 2, 50, 0x40}, Row{3, 0, 3, 5, 0x00}}) {
    SCOPED_TRACE("track " + std::to_string(row.track));
    FarBlock info = query(control::kAudioTrackInfo, control::kAudioTrackInfoBytes, 0, row.track);
    EXPECT_EQ(lastStatus, request::kStatusDone);
    EXPECT_EQ(info.bytes[control::kTrackNumber], row.track);
    // The address is stored lowest part first: frame, second, minute, then a zero byte.
    const uint8_t start[4] = {row.frame, row.second, row.minute, 0};
    EXPECT_EQ(std::memcmp(info.bytes + control::kTrackStart, start, 4), 0);
    EXPECT_EQ(info.bytes[control::kTrackControl], row.control);
  }

  // Track 4 is one past the disc's last track. query() puts the number in byte 1 of the block, so
  // byte 2 is the first that an answer would change from its initial zero.
  FarBlock missing = query(control::kAudioTrackInfo, control::kAudioTrackInfoBytes, 0, 4);
  EXPECT_EQ(lastStatus, failed(request::kErrorSectorNotFound));
  EXPECT_EQ(missing.bytes[2], 0) << "a failed query writes nothing";

  // The second unit answers with its own disc.
  FarBlock other = query(control::kAudioDiskInfo, control::kAudioDiskInfoBytes, 1);
  EXPECT_EQ(other.bytes[control::kDiskHighestTrack], 1);
}

TEST_F(DriverTest, DeviceStatusMediaChangedAndAudioStatus) {
  FarBlock st = query(control::kDeviceStatus, control::kDeviceStatusBytes);
  uint32_t bits = getLe32(st.bytes + control::kDeviceStatusField);
  EXPECT_EQ(bits & control::kDeviceStatusNoDisc, 0u);
  EXPECT_NE(bits & deviceStatus::kCookedAndRaw, 0u);
  EXPECT_NE(bits & deviceStatus::kAudioPlay, 0u);
  EXPECT_NE(bits & deviceStatus::kRedBookAddressing, 0u);

  // The two answers set here are used up by the first two queries: 0xFF for changed, 0x00 for
  // unknown. Later queries fall back to 0x01, not changed, which the repeated last value checks.
  disc0->setMediaChangedAnswers({MediaChange::changed, MediaChange::unknown});
  for (uint8_t want : {0xFF, 0x00, 0x01, 0x01}) {
    FarBlock mc = query(control::kMediaChanged, control::kMediaChangedBytes);
    EXPECT_EQ(lastStatus, request::kStatusDone);
    EXPECT_EQ(mc.bytes[control::kMediaChangedField], want);
  }

  FarBlock audio = query(control::kAudioStatusInfo, control::kAudioStatusInfoBytes);
  EXPECT_EQ(getLe16(audio.bytes + control::kAudioStatusWord), 0);
  disc0->setAudioPlay(AudioPlay::paused);
  audio = query(control::kAudioStatusInfo, control::kAudioStatusInfoBytes);
  EXPECT_EQ(getLe16(audio.bytes + control::kAudioStatusWord), control::kAudioStatusPaused);
  // Paused audio still counts as busy: the request is done, and the busy bit is set beside it.
  EXPECT_EQ(lastStatus, request::kStatusDone | request::kStatusBusy);
}

// The busy bit reports the state of the addressed unit's audio, not the outcome of the request, so
// it is combined with success and with errors alike.
TEST_F(DriverTest, BusyBitInEveryStatusWordWhileAudioPlaysUntilStop) {
  disc0->setAudioPlay(AudioPlay::playing);
  query(control::kMediaChanged, control::kMediaChangedBytes);
  EXPECT_EQ(lastStatus, request::kStatusDone | request::kStatusBusy);
  query(0x55, 5);  // unknown block: failed, and still busy
  EXPECT_EQ(lastStatus, failed(request::kErrorUnknownCommand) | request::kStatusBusy);
  query(control::kMediaChanged, control::kMediaChangedBytes, 1);
  EXPECT_EQ(lastStatus, request::kStatusDone) << "the other unit is idle";

  // The stop request's own status already lacks the busy bit, so the bit is worked out after the
  // command has taken effect.
  EXPECT_EQ(callDirect(stopRequest()), request::kStatusDone);
  EXPECT_EQ(disc0->audioPlay(), AudioPlay::stopped);
  query(control::kMediaChanged, control::kMediaChangedBytes);
  EXPECT_EQ(lastStatus, request::kStatusDone);
}

TEST_F(DriverTest, ReadLongDeliversRawSectorsAndLogsItsFields) {
  FarBlock transfer = block(3 * kSectorBytes);
  // Sectors 48 and 49 end track 1 and sector 50 begins the data track. A raw read crosses from one
  // to the other without an error or a change of format.
  FarBlock r = readRequest(transfer.at, 48, 3);  // across the first track's end
  EXPECT_EQ(callDirect(r), request::kStatusDone);
  EXPECT_EQ(std::memcmp(transfer.bytes, disc0->sector(48), 3 * kSectorBytes), 0);
  const RequestLogEntry& e = test->requests.log().back();
  EXPECT_EQ(e.command, request::kReadLong);
  EXPECT_EQ(e.addressingMode, 0);
  EXPECT_EQ(e.readMode, 1);
  EXPECT_EQ(e.startSector, 48);
  EXPECT_EQ(e.sectorCount, 3);
  EXPECT_EQ(e.transfer, transfer.at);

  // The pregap before track 1 and the last sector before the lead-out are readable.
  FarBlock edge = block(kSectorBytes);
  EXPECT_EQ(callDirect(readRequest(edge.at, 0, 1)), request::kStatusDone);
  EXPECT_EQ(std::memcmp(edge.bytes, disc0->sector(0), kSectorBytes), 0);
  EXPECT_EQ(callDirect(readRequest(edge.at, 99, 1)), request::kStatusDone);
  EXPECT_EQ(std::memcmp(edge.bytes, disc0->sector(99), kSectorBytes), 0);

  // Prefetch names no transfer address and writes nothing.
  std::size_t readsBefore = disc0->readCalls();
  // A null transfer address is accepted here, while the same address fails an ordinary read. The
  // unchanged read count shows that the prefetch does not touch the disc either.
  FarBlock prefetch = readRequest({}, 10, 27, 0, request::kReadLongPrefetch);
  EXPECT_EQ(callDirect(prefetch), request::kStatusDone);
  EXPECT_EQ(disc0->readCalls(), readsBefore);
  // The range is checked even though nothing is read: 90 + 11 = 101 runs one sector past the
  // lead-out at 100.
  FarBlock prefetchPast = readRequest({}, 90, 11, 0, request::kReadLongPrefetch);
  EXPECT_EQ(callDirect(prefetchPast), failed(request::kErrorSectorNotFound));
}

// Each row spoils one field of a good request; the answer is the error bit
// with the code, and the transfer area keeps its bytes.
TEST_F(DriverTest, MalformedReadsFailAndWriteNothing) {
  struct Row {
    const char* what;
    std::function<void(FarBlock& request)> spoil;
    uint8_t code;
  };
  // The good request reads sectors 20 and 21 into a block of exactly two sectors. With start 99
  // the second sector would be 100, the lead-out; with transfer offset 1 the last byte falls just
  // outside the block. Unit 2 does not exist, as the units are 0 and 1.
  const Row rows[] = {
      {"unknown command", [](FarBlock& r) { r.bytes[request::kCommand] = 129; },
       request::kErrorUnknownCommand},
      {"unknown unit", [](FarBlock& r) { r.bytes[request::kSubunit] = 2; },
       request::kErrorUnknownUnit},
      {"request length", [](FarBlock& r) { r.bytes[request::kLength] = 26; },
       request::kErrorBadRequestLength},
      {"Red Book addressing", [](FarBlock& r) { r.bytes[request::kReadAddressingMode] = 1; },
       request::kErrorGeneral},
      {"cooked read mode", [](FarBlock& r) { r.bytes[request::kReadMode] = 0; },
       request::kErrorGeneral},
      {"no sectors", [](FarBlock& r) { putLe16(r.bytes + request::kReadSectorCount, 0); },
       request::kErrorGeneral},
      {"past the lead-out", [](FarBlock& r) { putLe32(r.bytes + request::kReadStartSector, 99); },
       request::kErrorSectorNotFound},
      {"negative start",
       [](FarBlock& r) { putLe32(r.bytes + request::kReadStartSector, 0xFFFFFFFF); },
       request::kErrorSectorNotFound},
      {"transfer beyond its block",
       [](FarBlock& r) { putLe16(r.bytes + request::kReadTransferAddress, 1); },
       request::kErrorGeneral},
      {"transfer unmapped",
       [](FarBlock& r) {
         // The offset comes first in a FarAddress, so this is offset 0 in segment 0x0200, where
         // the test has mapped nothing.
         putFarAddress(r.bytes + request::kReadTransferAddress, {0, 0x0200});
       },
       request::kErrorGeneral},
      {"null transfer",
       [](FarBlock& r) { putFarAddress(r.bytes + request::kReadTransferAddress, {}); },
       request::kErrorGeneral},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new block for each row keeps the fill check independent of the rows before it.
    FarBlock transfer = block(2 * kSectorBytes);
    FarBlock r = readRequest(transfer.at, 20, 2);
    row.spoil(r);
    EXPECT_EQ(callDirect(r), failed(row.code));
    EXPECT_TRUE(allBytesAre(transfer.bytes, transfer.size, kFill));
    EXPECT_EQ(test->requests.log().back().status, failed(row.code));
  }
}

TEST_F(DriverTest, MalformedIoctlRequestsFailAndWriteNothing) {
  struct Row {
    const char* what;
    uint8_t code;
    uint16_t transferCount;
    // Set apart from transferCount so that a request can claim more bytes than the memory behind
    // its address holds.
    std::size_t mapped;  // bytes of the control block that lie in memory
    uint8_t error;
  };
  const Row rows[] = {
      {"unknown control block", 5, 5, 16, request::kErrorUnknownCommand},
      {"IOCTL OUTPUT block code", 12, 11, 16, request::kErrorUnknownCommand},
      {"count below the block's length", control::kDeviceStatus, 4, 16,
       request::kErrorBadRequestLength},
      {"block past its memory", control::kAudioStatusInfo, 11, 8, request::kErrorGeneral},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The block sits at the end of its mapped region.
    FarBlock region = block(64);
    // Placing the block so that it ends with the region controls how much of it is mapped. With 8
    // mapped bytes it starts at offset 56, and a transfer of 11 would run to 67, three bytes past
    // the region's 64.
    FarBlock control{FarAddress{uint16_t(64 - row.mapped), region.at.segment},
                     region.bytes + 64 - row.mapped, row.mapped};
    control.bytes[0] = row.code;
    EXPECT_EQ(callDirect(ioctlRequest(control, row.transferCount)), failed(row.error));
    // Byte 0 holds the code the test put there, so the fill check starts at byte 1.
    EXPECT_TRUE(allBytesAre(control.bytes + 1, row.mapped - 1, kFill));
    EXPECT_EQ(test->requests.log().back().controlCode, row.code);
  }

  // The request itself cut off by the end of its memory.
  FarBlock region = block(64, 0);
  // The last 20 bytes of the region hold the start of the request, status word included, so the
  // driver can still report the error there. The length byte claims a full IOCTL request, which
  // does not fit.
  FarBlock cut{FarAddress{64 - 20, region.at.segment}, region.bytes + 44, 20};
  cut.bytes[request::kLength] = request::kIoctlInputBytes;
  cut.bytes[request::kCommand] = request::kIoctlInput;
  EXPECT_EQ(callDirect(cut), failed(request::kErrorGeneral));

  // A request header outside memory is logged and left alone.
  test->driver.execute({0, 0x0300}, RequestRoute::direct);
  // With no memory behind the header there is no status word to read back, so the outcome shows in
  // the log alone.
  EXPECT_EQ(test->requests.log().back().status, failed(request::kErrorGeneral));
}

TEST_F(DriverTest, WithoutADiscOnlyHeaderAndDeviceStatusAnswer) {
  disc0->setDiscPresent(false);
  FarBlock header = query(control::kDeviceHeaderAddress, control::kDeviceHeaderAddressBytes);
  EXPECT_EQ(lastStatus, request::kStatusDone);
  EXPECT_EQ(getFarAddress(header.bytes + 1), test->driver.deviceHeader());
  FarBlock st = query(control::kDeviceStatus, control::kDeviceStatusBytes);
  EXPECT_EQ(lastStatus, request::kStatusDone);
  EXPECT_NE(getLe32(st.bytes + 1) & control::kDeviceStatusNoDisc, 0u);

  // These queries need a disc, unlike the two above. The input byte is 1, a track that unit 0's
  // disc has, so the track query fails for want of the disc and not for a bad track number.
  for (auto [code, length] : {std::pair{control::kMediaChanged, control::kMediaChangedBytes},
                              {control::kAudioDiskInfo, control::kAudioDiskInfoBytes},
                              {control::kAudioTrackInfo, control::kAudioTrackInfoBytes},
                              {control::kAudioStatusInfo, control::kAudioStatusInfoBytes}}) {
    SCOPED_TRACE(int(code));
    FarBlock answer = query(code, length, 0, 1);
    EXPECT_EQ(lastStatus, failed(request::kErrorNotReady));
    // Bytes 0 and 1 hold the code and the input that query() wrote; the rest must keep its initial
    // zeros.
    EXPECT_TRUE(allBytesAre(answer.bytes + 2, length - 2, 0));
  }
  FarBlock transfer = block(kSectorBytes);
  EXPECT_EQ(callDirect(readRequest(transfer.at, 20, 1)), failed(request::kErrorNotReady));
  EXPECT_TRUE(allBytesAre(transfer.bytes, transfer.size, kFill));
  EXPECT_EQ(callDirect(stopRequest()), failed(request::kErrorNotReady));
}

// Faults come from the drive models here, so the requests themselves are well formed. Unit 0 has
// bad sectors, and unit 1 cannot read raw.
TEST(DriverOverModel, ReadFaultsAndNoRawReadingFailAndWriteNothing) {
  DriveModelOptions bad;
  bad.badSectors = {{30, 31}};
  DriveModelOptions noRaw;
  noRaw.noRaw = true;
  std::vector<std::unique_ptr<DiscSource>> drives;
  drives.push_back(std::make_unique<DriveModel>(makeSyntheticDisc({{60}}), bad));
  drives.push_back(std::make_unique<DriveModel>(makeSyntheticDisc({{60}}), noRaw));
  TestPlatform test(std::move(drives));
  FarAddress transfer = *test.heap.allocate(4 * kSectorBytes);
  uint8_t* bytes = test.memory.resolve(transfer, 4 * kSectorBytes);
  FarAddress req = *test.heap.allocate(request::kReadLongBytes);
  uint8_t* r = test.memory.resolve(req, request::kReadLongBytes);

  struct Row {
    uint8_t unit;
    int32_t start;
    uint16_t status;
  };
  // Each read covers four sectors. From 27 it reaches bad sector 30 and fails; from 26 it ends at
  // 29, just before it; from 32 it starts just after 31. Sectors 0 to 3 are good on both discs, so
  // the last row fails through unit 1's lack of raw reading.
  for (const Row& row :
       {Row{0, 27, failed(request::kErrorReadFault)}, Row{0, 26, request::kStatusDone},
        Row{0, 32, request::kStatusDone}, Row{1, 0, failed(request::kErrorUnknownCommand)}}) {
    SCOPED_TRACE(row.start);
    std::memset(bytes, kFill, 4 * kSectorBytes);
    // The record is reused, so clearing it removes the last row's status. Zero is also the value
    // for HSG addressing, which is why that field is not set below.
    std::memset(r, 0, request::kReadLongBytes);
    r[request::kLength] = request::kReadLongBytes;
    r[request::kCommand] = request::kReadLong;
    putFarAddress(r + request::kReadTransferAddress, transfer);
    putLe16(r + request::kReadSectorCount, 4);
    putLe32(r + request::kReadStartSector, uint32_t(row.start));
    r[request::kReadMode] = request::kReadModeRaw;
    // The subunit byte stays zero, so the unit must come from the drive number: 3 is unit 0 and 4
    // is unit 1. Sent to unit 0, the last row's read would succeed.
    test.mscdex.sendDeviceRequest(3 + row.unit, req);
    EXPECT_EQ(getLe16(r + request::kStatus), row.status);
    // The area must keep its fill exactly when the read fails. For the read from 27 this means
    // that the three good sectors before the bad one are not delivered either.
    EXPECT_EQ(allBytesAre(bytes, 4 * kSectorBytes, kFill), row.status != request::kStatusDone);
  }
}

// Each routine records its own letter, and the first also the offset it was passed, so the list
// shows which code ran, in what order and with what argument.
TEST(FarCallTableTest, DispatchesEachAddressToItsOwnRoutine) {
  FarCallTable table;
  std::vector<std::string> calls;
  FarAddress a =
      table.add([&](FarAddress esbx) { calls.push_back("a" + std::to_string(esbx.offset)); });
  FarAddress b = table.add([&](FarAddress) { calls.push_back("b"); });
  // add() chooses the address itself, while addAt() takes the caller's and dies if that address
  // already has code.
  table.addAt({0x40, 0x1234}, [&](FarAddress) { calls.push_back("c"); });
  EXPECT_NE(a, b);
  EXPECT_FALSE(a.isNull());
  table.farCall(b, {});
  table.farCall(a, {7, 0x2000});
  table.farCall({0x40, 0x1234}, {});
  EXPECT_EQ(calls, (std::vector<std::string>{"b", "a7", "c"}));
  table.remove(b);
  EXPECT_FALSE(table.contains(b));
  // A death test runs its statement in a child process, so the table here is unchanged for the
  // check after it.
  EXPECT_DEATH(table.farCall(b, {}), "far call of an address without code");
  EXPECT_DEATH(table.addAt(a, [](FarAddress) {}), "taken");
}

// A host span's far address: found in the region that holds all of it,
// whichever was mapped first or found last, also where a region lies inside
// another; none for a span that crosses regions or lies in none, or in one
// unmapped.
TEST(FarMemoryTest, AddressOfNamesTheRegionThatHoldsTheWholeSpan) {
  std::vector<uint8_t> host(4000);
  FarMemory memory;
  // Mapped out of host order on purpose: a is bytes 1000 to 1999, b is 0 to 999, c is 2500 to
  // 3499, and inner is 2600 to 2699 within c. Bytes 2000 to 2499 and those from 3500 on belong to
  // no region.
  const uint16_t a = memory.map(host.data() + 1000, 1000).value();
  const uint16_t b = memory.map(host.data(), 1000).value();
  const uint16_t c = memory.map(host.data() + 2500, 1000).value();
  const uint16_t inner = memory.map(host.data() + 2600, 100).value();
  struct Case {
    const char* what;
    std::size_t at;
    std::size_t bytes;
    bool found;
  };
  // 990 + 10 ends exactly at b's end and is found. 995 + 10 runs from b into a, neighbours in host
  // memory but under separate segments, so no single far address covers it. 2650 + 200 passes
  // inner's end at 2700, but c holds it all.
  const Case cases[] = {
      {"a region's start", 1000, 10, true},
      {"the last bytes of a region", 990, 10, true},
      {"the whole of a region", 2500, 1000, true},
      {"inside the region inside another", 2650, 10, true},
      {"from the inner region on past its end", 2650, 200, true},
      {"across two regions", 995, 10, false},
      {"in a gap", 2100, 10, false},
      {"past the last", 3600, 1, false},
  };
  // The second round repeats the lookups after others have been answered, so a result that
  // depended on the region found last would show up.
  for (int round = 0; round < 2; ++round) {
    for (const Case& k : cases) {
      SCOPED_TRACE(::testing::Message() << k.what << ", round " << round);
      const std::optional<FarAddress> address = memory.addressOf(host.data() + k.at, k.bytes);
      ASSERT_EQ(address.has_value(), k.found);
      if (address) {
        // Checked by resolving back, not against a fixed address, since a span inside both c and
        // inner has a valid address in either.
        EXPECT_EQ(memory.resolve(*address, k.bytes), host.data() + k.at);
      }
    }
  }
  memory.unmap(a);
  EXPECT_FALSE(memory.addressOf(host.data() + 1000, 10));
  memory.unmap(c);
  // With c gone, inner still holds the ten bytes at 2650, at offset 2650 - 2600 = 50. The 200-byte
  // span below was held by c alone, so it now has no address.
  EXPECT_EQ(memory.addressOf(host.data() + 2650, 10), (FarAddress{50, inner}));
  EXPECT_FALSE(memory.addressOf(host.data() + 2650, 200));
  EXPECT_EQ(memory.addressOf(host.data() + 5, 10), (FarAddress{5, b}));
}

// The routines in the table belong to the driver, so an entry that outlived it would lead a far
// call into a destroyed object.
TEST(DriverLifetime, EntryPointsLeaveTheTableWithTheDriver) {
  FarMemory memory;
  FarCallTable table;
  FarAddress strategy;
  {
    EmulatedCdDriver driver(memory, table, {});
    // Copied out of the scope because the driver can't be asked for it once destroyed.
    strategy = driver.strategyEntry();
    EXPECT_TRUE(table.contains(strategy));
    EXPECT_NE(memory.resolve(driver.deviceHeader(), 22), nullptr);
  }
  EXPECT_FALSE(table.contains(strategy));
  // The table started empty, so a size of zero shows that the interrupt entry has gone as well as
  // the strategy entry.
  EXPECT_EQ(table.size(), 0u);
}

}  // namespace
}  // namespace pelkor
