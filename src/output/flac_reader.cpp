#include "output/flac_reader.h"

#include <FLAC/stream_decoder.h>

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
