#pragma once
// A synthetic disc held in memory for unit tests: exact bytes by LBA, and
// setters for the drive states that tests need.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discs/disc_source.h"
#include "synthetic/synthetic_audio.h"

namespace pelkor {

class InMemoryDisc : public DiscSource {
 public:
  // `image` holds whole sectors from LBA 0 to the lead-out.
  InMemoryDisc(std::string name, DiscLayout layout, std::vector<uint8_t> image);

  std::string name() const override { return name_; }
  bool discPresent() override { return present_; }
  std::optional<DiscLayout> layout() override;
  Result<void> readAudio(int32_t lba, uint32_t count, uint8_t* out) override;
  MediaChange mediaChanged() override;
  AudioPlay audioPlay() override { return play_; }
  void stopAudio() override { play_ = AudioPlay::stopped; }
  bool rawReadSupported() override { return rawRead_; }

  // The bytes of one sector (nullptr outside the image) and the whole image.
  const uint8_t* sector(int32_t lba) const;
  const std::vector<uint8_t>& image() const { return image_; }
  int32_t sectorCount() const { return static_cast<int32_t>(image_.size() / 2352); }
  const DiscLayout& discLayout() const { return layout_; }

  void setDiscPresent(bool present) { present_ = present; }
  // The answers of the next media-changed queries, in order; afterwards 1.
  void setMediaChangedAnswers(std::vector<MediaChange> answers);
  void setAudioPlay(AudioPlay play) { play_ = play; }
  void setRawReadSupported(bool supported) { rawRead_ = supported; }
  // With false, layout() answers nullopt (an unreadable table of contents).
  void setLayoutReadable(bool readable) { layoutReadable_ = readable; }

  // Calls of readAudio so far, failed ones included.
  std::size_t readCalls() const { return readCalls_; }

 private:
  std::string name_;
  DiscLayout layout_;
  std::vector<uint8_t> image_;
  bool present_ = true;
  bool rawRead_ = true;
  bool layoutReadable_ = true;
  AudioPlay play_ = AudioPlay::stopped;
  std::vector<MediaChange> changedAnswers_;
  std::size_t nextChangedAnswer_ = 0;
  std::size_t readCalls_ = 0;
};

struct SyntheticTrack {
  int32_t sectors = 0;
  TrackKind kind = TrackKind::music;
};

// Tracks 1.. back to back; with a pregap, `pregapSectors` of music stand
// before track 1's INDEX 01 (a hidden track), so track 1 starts there.
// Data tracks count as data in the layout.
std::unique_ptr<InMemoryDisc> makeSyntheticDisc(std::vector<SyntheticTrack> tracks,
                                                uint64_t seed = 1, int32_t pregapSectors = 0);

}  // namespace pelkor
