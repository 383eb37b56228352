#pragma once
// What a drive's Q sub-channel tells of a disc that its table of contents
// does not: each audio track's pregap, its ISRC and the media catalogue
// number, in one pass from the disc's start to its end, so that the head
// moves forward only. READ SUB-CHANNEL would search the sub-channel anew
// for each ISRC (a seek to the track and up to 100 sectors read every time
// it is asked); here the frames come from short runs of sectors just after
// each track's INDEX 01, read where the pregap search left the head.

#include <cstdint>
#include <functional>
#include <vector>

#include "cd/disc.h"
#include "cd/q_subchannel.h"

namespace pelkor {

// The Q frames of `count` sectors from `lba` with their P flags where the
// drive gives them, read in one command; empty when the read fails.
using QRunReader = std::function<std::vector<QSector>(int32_t lba, uint16_t count)>;

struct SubchannelFindings {
  // Audio tracks whose frames left open whether they have an ISRC: too few
  // of them came with a CRC that holds, or the reads failed.
  std::vector<uint8_t> isrcUnsettled;
  // Whether the frames settled the catalogue number: one was met, or 100
  // sectors in a row went by without one.
  bool catalogSettled = false;
};

// Sets every audio track's pregap (as findPregaps does), its ISRC and the
// disc's catalogue number where the frames settle them. A position counts
// only from a frame whose CRC holds (on a drive that gives CRCs), and a
// sector without one is placed by the position frames around it. A track's ISRC is
// the first mode 3 frame met in its sectors whose CRC holds and whose
// characters are an ISRC's; it has none when 100 sectors of it in a row
// carry none, each frame's CRC holding. Once 100 frames have come without
// one whose CRC holds, the drive gives no CRC to check, and the ISRCs of the
// tracks after are left open.
SubchannelFindings scanSubchannel(DiscLayout& disc, const QRunReader& read);

}  // namespace pelkor
