#include "output/flac_reader.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <iterator>
#include <memory>

namespace pelkor {
namespace {

struct Reading {
  InputFile* file = nullptr;
  uint64_t skip = 0;   // audio bytes still to pass over
  uint64_t count = 0;  // audio bytes still wanted
  std::vector<uint8_t>* out = nullptr;
  bool failed = false;
};

FLAC__StreamDecoderReadStatus readBytes(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                        size_t* bytes, void* data) {
  auto* reading = static_cast<Reading*>(data);
  const long got = reading->file->read(buffer, *bytes);
  if (got < 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  *bytes = static_cast<size_t>(got);
  return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                  : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus writeFrame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const channels[], void* data) {
  auto* reading = static_cast<Reading*>(data);
  if (frame->header.channels != 2 || frame->header.bits_per_sample != 16) {
    reading->failed = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  for (unsigned i = 0; i < frame->header.blocksize && reading->count > 0; ++i) {
    for (unsigned c = 0; c < 2; ++c) {
      const auto sample = static_cast<uint16_t>(channels[c][i]);
      for (uint8_t byte : {static_cast<uint8_t>(sample), static_cast<uint8_t>(sample >> 8)}) {
        if (reading->skip > 0) {
          --reading->skip;
        } else if (reading->count > 0) {
          reading->out->push_back(byte);
          --reading->count;
        }
      }
    }
  }
  return reading->count == 0 ? FLAC__STREAM_DECODER_WRITE_STATUS_ABORT
                             : FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void onError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data) {
  static_cast<Reading*>(data)->failed = true;
}

}  // namespace

bool readFlacAudio(FileSystem& files, const std::string& name, uint64_t offset, uint64_t count,
                   std::vector<uint8_t>& out) {
  std::string reason;
  std::unique_ptr<InputFile> file = files.openRead(name, reason);
  if (!file) return false;
  std::unique_ptr<FLAC__StreamDecoder, void (*)(FLAC__StreamDecoder*)> decoder(
      FLAC__stream_decoder_new(), FLAC__stream_decoder_delete);
  if (!decoder) return false;
  Reading reading{file.get(), offset, count, &out, false};
  if (FLAC__stream_decoder_init_stream(decoder.get(), readBytes, nullptr, nullptr, nullptr, nullptr,
                                       writeFrame, nullptr, onError,
                                       &reading) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    return false;
  }
  FLAC__stream_decoder_process_until_end_of_stream(decoder.get());
  FLAC__stream_decoder_finish(decoder.get());
  return !reading.failed;
}

}  // namespace pelkor

namespace pelkor {

struct FlacAudioStream::State {
  std::unique_ptr<InputFile> file;
  std::unique_ptr<FLAC__StreamDecoder, void (*)(FLAC__StreamDecoder*)> decoder{
      nullptr, FLAC__stream_decoder_delete};
  bool haveInfo = false;
  bool cdAudio = false;
  bool haveMd5 = false;
  uint64_t totalBytes = 0;  // STREAMINFO's
  uint64_t decodedBytes = 0;
  std::vector<uint8_t> pending;  // decoded, not yet read
  std::size_t taken = 0;         // of `pending`
  std::string problem;           // the first decoding error
};

namespace {

FLAC__StreamDecoderReadStatus streamBytes(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                          size_t* bytes, void* data) {
  auto* state = static_cast<FlacAudioStream::State*>(data);
  const long got = state->file->read(buffer, *bytes);
  if (got < 0) {
    if (state->problem.empty()) state->problem = "a read failed";
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  }
  *bytes = static_cast<size_t>(got);
  return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                  : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus streamFrame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                           const FLAC__int32* const channels[], void* data) {
  auto* state = static_cast<FlacAudioStream::State*>(data);
  if (frame->header.channels != 2 || frame->header.bits_per_sample != 16) {
    state->problem = "a frame holds other than 16-bit stereo";
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  if (state->taken > 0) {
    state->pending.erase(state->pending.begin(),
                         state->pending.begin() + static_cast<std::ptrdiff_t>(state->taken));
    state->taken = 0;
  }
  for (unsigned i = 0; i < frame->header.blocksize; ++i) {
    for (unsigned c = 0; c < 2; ++c) {
      const auto sample = static_cast<uint16_t>(channels[c][i]);
      state->pending.push_back(static_cast<uint8_t>(sample));
      state->pending.push_back(static_cast<uint8_t>(sample >> 8));
    }
  }
  state->decodedBytes += uint64_t{frame->header.blocksize} * 4;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void streamInfo(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data) {
  if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
  auto* state = static_cast<FlacAudioStream::State*>(data);
  const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
  state->haveInfo = true;
  state->cdAudio = info.sample_rate == 44100 && info.channels == 2 && info.bits_per_sample == 16;
  state->totalBytes = info.total_samples * 4;
  state->haveMd5 = std::any_of(std::begin(info.md5sum), std::end(info.md5sum),
                               [](FLAC__byte b) { return b != 0; });
}

void streamError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
  auto* state = static_cast<FlacAudioStream::State*>(data);
  if (state->problem.empty()) {
    state->problem =
        std::string("it does not decode (") + FLAC__StreamDecoderErrorStatusString[status] + ")";
  }
}

}  // namespace

FlacAudioStream::FlacAudioStream(std::unique_ptr<State> state) : state_(std::move(state)) {}

FlacAudioStream::~FlacAudioStream() = default;

Result<std::unique_ptr<FlacAudioStream>> FlacAudioStream::open(FileSystem& files,
                                                               const std::string& name) {
  auto state = std::make_unique<State>();
  std::string reason;
  state->file = files.openRead(name, reason);
  if (!state->file) return Failure{reason};
  state->decoder.reset(FLAC__stream_decoder_new());
  if (!state->decoder) return Failure{"no memory for a FLAC decoder"};
  FLAC__StreamDecoder* decoder = state->decoder.get();
  FLAC__stream_decoder_set_md5_checking(decoder, true);
  if (FLAC__stream_decoder_init_stream(decoder, streamBytes, nullptr, nullptr, nullptr, nullptr,
                                       streamFrame, streamInfo, streamError,
                                       state.get()) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    return Failure{"the FLAC decoder does not start"};
  }
  const bool read = FLAC__stream_decoder_process_until_end_of_metadata(decoder);
  if (!state->haveInfo) return Failure{"not a FLAC file"};
  if (!read || !state->problem.empty()) {
    return Failure{state->problem.empty() ? "it does not decode" : state->problem};
  }
  if (!state->cdAudio) return Failure{"holds audio other than 44100 Hz, 16 bits, 2 channels"};
  if (state->totalBytes == 0) return Failure{"its STREAMINFO does not tell its length"};
  return std::unique_ptr<FlacAudioStream>(new FlacAudioStream(std::move(state)));
}

uint64_t FlacAudioStream::audioBytes() const { return state_->totalBytes; }

bool FlacAudioStream::hasMd5() const { return state_->haveMd5; }

Result<void> FlacAudioStream::read(uint64_t count, std::vector<uint8_t>& out) {
  State& s = *state_;
  while (s.pending.size() - s.taken < count) {
    const FLAC__StreamDecoderState at = FLAC__stream_decoder_get_state(s.decoder.get());
    if (!s.problem.empty()) return Failure{s.problem};
    if (at == FLAC__STREAM_DECODER_END_OF_STREAM) {
      return Failure{"it ends " + std::to_string(s.decodedBytes / 4) +
                     " samples in, short of the " + std::to_string(s.totalBytes / 4) +
                     " its STREAMINFO tells"};
    }
    if (!FLAC__stream_decoder_process_single(s.decoder.get())) {
      return Failure{s.problem.empty() ? "it does not decode" : s.problem};
    }
  }
  const auto from = s.pending.begin() + static_cast<std::ptrdiff_t>(s.taken);
  out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(count));
  s.taken += static_cast<std::size_t>(count);
  return {};
}

Result<void> FlacAudioStream::finish() {
  State& s = *state_;
  const bool decoded = FLAC__stream_decoder_process_until_end_of_stream(s.decoder.get());
  if (!s.problem.empty()) return Failure{s.problem};
  if (!decoded) return Failure{"it does not decode"};
  if (s.decodedBytes != s.totalBytes) {
    return Failure{"it holds " + std::to_string(s.decodedBytes / 4) + " samples, its STREAMINFO " +
                   std::to_string(s.totalBytes / 4)};
  }
  // The decoder compares the MD5 sum as it finishes.
  if (!FLAC__stream_decoder_finish(s.decoder.get()) && s.haveMd5) {
    return Failure{"its audio does not match the MD5 sum in its STREAMINFO"};
  }
  return {};
}

}  // namespace pelkor
