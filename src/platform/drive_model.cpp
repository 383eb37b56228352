#include "platform/drive_model.h"

namespace pelkor {

struct DriveModel::State {};

DriveModel::DriveModel(std::unique_ptr<DiscSource> source, DriveModelOptions options)
    : source_(std::move(source)), options_(std::move(options)), state_(std::make_shared<State>()) {}

std::string DriveModel::name() const { return source_->name(); }
bool DriveModel::discPresent() { return !options_.noDisc && source_->discPresent(); }
std::optional<DiscLayout> DriveModel::layout() { return source_->layout(); }
SourceResult DriveModel::readAudio(int32_t lba, uint32_t count, uint8_t* out) {
  return source_->readAudio(lba, count, out);
}
uint8_t DriveModel::mediaChanged() { return source_->mediaChanged(); }
AudioPlay DriveModel::audioPlay() { return source_->audioPlay(); }
void DriveModel::stopAudio() { source_->stopAudio(); }
bool DriveModel::rawReadSupported() { return source_->rawReadSupported(); }

}  // namespace pelkor
