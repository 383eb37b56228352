#pragma once
// How a rip's files are named: trackNN as ever, or with --name from the
// album's facts (the MusicBrainz release, else CD-Text), and with --dir
// under that folder.

#include <cstdint>

#include "output/output_names.h"
#include "recorder/disc_facts.h"
#include "recorder/options.h"
#include "recorder/rip_plan.h"

namespace pelkor {

// `facts` may be null (trackNN names then).
OutputNaming outputNamingOf(const RunOptions& options, const RipPlan& plan, const DiscFacts* facts,
                            uint8_t firstTrack);

}  // namespace pelkor
