#include "output/flac_file_writer.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <string>

#include "cd/sizes.h"

namespace pelkor {

namespace {

constexpr uint8_t kLeadOutTrack = 170;
constexpr std::size_t kEncodeFrames = 4096;  // frames converted per encoder call

using Metadata = std::unique_ptr<FLAC__StreamMetadata, decltype(&FLAC__metadata_object_delete)>;

// libFLAC's words for why the encoder stopped, but plain ones for memory it
// could not have.
std::string encoderStateText(const FLAC__StreamEncoder* encoder) {
  const FLAC__StreamEncoderState state = FLAC__stream_encoder_get_state(encoder);
  if (state == FLAC__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR) return kOutOfMemoryReason;
  if (state == FLAC__STREAM_ENCODER_VERIFY_DECODER_ERROR &&
      FLAC__stream_encoder_get_verify_decoder_state(encoder) ==
          FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR) {
    return kOutOfMemoryReason;
  }
  return FLAC__stream_encoder_get_resolved_state_string(encoder);
}

Metadata newMetadata(FLAC__MetadataType type) {
  return Metadata(FLAC__metadata_object_new(type), &FLAC__metadata_object_delete);
}

// ISO 8859-1 to UTF-8: every byte is the code point of the same number.
std::string latin1ToUtf8(const std::string& text) {
  std::string utf8;
  for (unsigned char c : text) {
    if (c < 0x80) {
      utf8.push_back(static_cast<char>(c));
    } else {
      utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return utf8;
}

Metadata buildComments(const std::vector<std::string>& comments) {
  Metadata block = newMetadata(FLAC__METADATA_TYPE_VORBIS_COMMENT);
  if (!block) return block;
  for (const std::string& comment : comments) {
    const std::size_t equals = comment.find('=');
    assert(equals != std::string::npos && equals > 0);
    if (equals == std::string::npos || equals == 0) continue;
    const std::string name = comment.substr(0, equals);
    std::string value = comment.substr(equals + 1);
    assert(FLAC__format_vorbiscomment_entry_name_is_legal(name.c_str()));
    if (!FLAC__format_vorbiscomment_entry_name_is_legal(name.c_str())) continue;
    if (!FLAC__format_vorbiscomment_entry_value_is_legal(
            reinterpret_cast<const FLAC__byte*>(value.data()),
            static_cast<uint32_t>(value.size()))) {
      value = latin1ToUtf8(value);
    }
    FLAC__StreamMetadata_VorbisComment_Entry entry;
    if (!FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name.c_str(),
                                                                        value.c_str())) {
      return Metadata(nullptr, &FLAC__metadata_object_delete);
    }
    if (!FLAC__metadata_object_vorbiscomment_append_comment(block.get(), entry, false)) {
      return Metadata(nullptr, &FLAC__metadata_object_delete);
    }
  }
  return block;
}

bool isIsrc(const std::string& text) {
  return text.size() == 12 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c); });
}

bool isCatalog(const std::string& text) {
  return text.size() == 13 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The cue sheet for `totalSamples` of audio: tracks and indices at or past
// the end are left out, the lead-out stands at the end. Null when no track
// is left. A lead-out off a sector boundary (a recording stopped part-way)
// makes it a cue sheet of a file rather than of a CD.
Metadata buildCueSheet(const FlacCueSheet& sheet, uint64_t totalSamples) {
  Metadata block = newMetadata(FLAC__METADATA_TYPE_CUESHEET);
  if (!block) return block;
  FLAC__StreamMetadata_CueSheet& cue = block->data.cue_sheet;
  const bool isCd = totalSamples % kSectorSamples == 0;
  cue.is_cd = isCd;
  cue.lead_in = isCd ? sheet.leadInSamples : 0;
  if (isCatalog(sheet.catalog)) std::memcpy(cue.media_catalog_number, sheet.catalog.data(), 13);
  uint32_t count = 0;
  for (const FlacCueTrack& track : sheet.tracks) {
    const uint64_t start =
        static_cast<uint64_t>(std::max<int64_t>(0, track.startSector)) * kSectorSamples;
    const uint64_t offset = track.pregapSector ? static_cast<uint64_t>(std::clamp<int64_t>(
                                                     *track.pregapSector, 0, track.startSector)) *
                                                     kSectorSamples
                                               : start;
    if (offset >= totalSamples) break;
    if (!FLAC__metadata_object_cuesheet_insert_blank_track(block.get(), count))
      return Metadata(nullptr, &FLAC__metadata_object_delete);
    FLAC__StreamMetadata_CueSheet_Track& out = cue.tracks[count];
    out.number = track.number;
    out.offset = offset;
    out.type = track.isAudio ? 0 : 1;
    out.pre_emphasis = track.preEmphasis;
    if (isIsrc(track.isrc)) std::memcpy(out.isrc, track.isrc.data(), 12);
    uint32_t indices = 0;
    if (offset < start) {
      FLAC__StreamMetadata_CueSheet_Index index{0, 0};
      FLAC__metadata_object_cuesheet_track_insert_index(block.get(), count, indices++, index);
    }
    if (start < totalSamples) {
      FLAC__StreamMetadata_CueSheet_Index index{start - offset, 1};
      FLAC__metadata_object_cuesheet_track_insert_index(block.get(), count, indices++, index);
    }
    ++count;
  }
  if (count == 0) return Metadata(nullptr, &FLAC__metadata_object_delete);
  if (!FLAC__metadata_object_cuesheet_insert_blank_track(block.get(), count))
    return Metadata(nullptr, &FLAC__metadata_object_delete);
  cue.tracks[count].number = kLeadOutTrack;
  cue.tracks[count].offset = totalSamples;
  if (!FLAC__format_cuesheet_is_legal(&cue, cue.is_cd, nullptr))
    return Metadata(nullptr, &FLAC__metadata_object_delete);
  return block;
}

// A PICTURE block of type 3, the front cover.
Metadata buildPicture(const FlacPicture& picture) {
  Metadata block = newMetadata(FLAC__METADATA_TYPE_PICTURE);
  if (!block) return block;
  std::string mime = picture.mimeType;
  FLAC__byte noDescription[] = "";
  block->data.picture.type = FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER;
  block->data.picture.width = picture.width;
  block->data.picture.height = picture.height;
  block->data.picture.depth = picture.depth;
  if (!FLAC__metadata_object_picture_set_mime_type(block.get(), mime.data(), true) ||
      !FLAC__metadata_object_picture_set_description(block.get(), noDescription, true) ||
      !FLAC__metadata_object_picture_set_data(
          block.get(), const_cast<FLAC__byte*>(picture.data.data()),
          static_cast<FLAC__uint32>(picture.data.size()), true) ||
      !FLAC__format_picture_is_legal(&block->data.picture, nullptr)) {
    return Metadata(nullptr, &FLAC__metadata_object_delete);
  }
  return block;
}

// The metadata region held in memory, as a file for libFLAC's chain editor.
struct MemoryFile {
  std::vector<uint8_t>& bytes;
  std::size_t position = 0;
};

size_t memoryRead(void* ptr, size_t size, size_t count, FLAC__IOHandle handle) {
  auto& file = *static_cast<MemoryFile*>(handle);
  if (size == 0) return 0;
  const std::size_t available = file.bytes.size() - std::min(file.position, file.bytes.size());
  const std::size_t items = std::min(count, available / size);
  std::memcpy(ptr, file.bytes.data() + file.position, items * size);
  file.position += items * size;
  return items;
}

size_t memoryWrite(const void* ptr, size_t size, size_t count, FLAC__IOHandle handle) {
  auto& file = *static_cast<MemoryFile*>(handle);
  const std::size_t bytes = size * count;
  // The chain editor rewrites in place only; the region never grows.
  if (file.position + bytes > file.bytes.size()) return 0;
  std::memcpy(file.bytes.data() + file.position, ptr, bytes);
  file.position += bytes;
  return count;
}

int memorySeek(FLAC__IOHandle handle, FLAC__int64 offset, int whence) {
  auto& file = *static_cast<MemoryFile*>(handle);
  FLAC__int64 base = 0;
  if (whence == SEEK_CUR) base = static_cast<FLAC__int64>(file.position);
  if (whence == SEEK_END) base = static_cast<FLAC__int64>(file.bytes.size());
  if (base + offset < 0) return -1;
  file.position = static_cast<std::size_t>(base + offset);
  return 0;
}

FLAC__int64 memoryTell(FLAC__IOHandle handle) {
  return static_cast<FLAC__int64>(static_cast<MemoryFile*>(handle)->position);
}

int memoryEof(FLAC__IOHandle handle) {
  auto& file = *static_cast<MemoryFile*>(handle);
  return file.position >= file.bytes.size();
}

constexpr FLAC__IOCallbacks kMemoryCallbacks = {memoryRead, memoryWrite, memorySeek,
                                                memoryTell, memoryEof,   nullptr};

}  // namespace

struct FlacFileWriter::Encoder {
  ~Encoder() {
    if (encoder) FLAC__stream_encoder_delete(encoder);
  }
  FLAC__StreamEncoder* encoder = nullptr;
  // The blocks handed to the encoder; it keeps pointers to them until finish.
  std::vector<Metadata> blocks;
  std::vector<FLAC__StreamMetadata*> pointers;
  bool finished = false;
};

struct FlacFileWriter::Callbacks {
  // Nothing is thrown through libFLAC: memory that cannot be had for the
  // header's copy fails the file.
  static FLAC__StreamEncoderWriteStatus write(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                              size_t bytes, uint32_t samples, uint32_t,
                                              void* client) {
    auto* self = static_cast<FlacFileWriter*>(client);
    bool written = false;
    try {
      written = self->writeEncoded(buffer, bytes, samples);
    } catch (const std::bad_alloc&) {
      self->fail(kOutOfMemoryReason);
    }
    return written ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                   : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
  static FLAC__StreamEncoderSeekStatus seek(const FLAC__StreamEncoder*, FLAC__uint64 offset,
                                            void* client) {
    auto* self = static_cast<FlacFileWriter*>(client);
    if (offset > self->file_.bytesWritten()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    self->position_ = offset;
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
  }
  static FLAC__StreamEncoderTellStatus tell(const FLAC__StreamEncoder*, FLAC__uint64* offset,
                                            void* client) {
    *offset = static_cast<FlacFileWriter*>(client)->position_;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
  }
};

FlacFileWriter::FlacFileWriter(FileSystem& files, FlacOptions options)
    : file_(files), options_(std::move(options)) {}

FlacFileWriter::~FlacFileWriter() = default;

void FlacFileWriter::fail(const std::string& why) {
  if (!failed_) reason_ = why;
  failed_ = true;
}

void FlacFileWriter::addFinalTags(const std::vector<std::string>& tags) {
  // Without new tags the comments stand as written and need no rewrite.
  if (tags.empty()) return;
  if (!finalComments_) finalComments_ = options_.comments;
  finalComments_->insert(finalComments_->end(), tags.begin(), tags.end());
}

bool FlacFileWriter::create(const std::string& finalName) {
  if (encoder_) finish();
  failed_ = false;
  reason_.clear();
  samples_ = 0;
  wholeFramesEnd_ = 0;
  wholeFrameSamples_ = 0;
  carryBytes_ = 0;
  position_ = 0;
  header_.clear();
  headerClosed_ = false;
  finalComments_.reset();
  if (!file_.create(finalName)) {
    fail(file_.reason());
    return false;
  }

  encoder_ = std::make_unique<Encoder>();
  Encoder& e = *encoder_;
  e.encoder = FLAC__stream_encoder_new();
  if (e.encoder == nullptr) {
    fail(kOutOfMemoryReason);  // libFLAC could not allocate it
    file_.abandon();
    encoder_.reset();
    return false;
  }
  const uint64_t plannedSamples = options_.plannedAudioBytes / kFrameBytes;
  FLAC__stream_encoder_set_verify(e.encoder, true);
  FLAC__stream_encoder_set_compression_level(e.encoder, std::min(options_.compressionLevel, 8u));
  FLAC__stream_encoder_set_channels(e.encoder, 2);
  FLAC__stream_encoder_set_bits_per_sample(e.encoder, 16);
  FLAC__stream_encoder_set_sample_rate(e.encoder, 44100);
  FLAC__stream_encoder_set_total_samples_estimate(e.encoder, plannedSamples);

  // The comments and padding stand last and side by side, so the comments can
  // grow or shrink at finish at the padding's cost.
  if (options_.cueSheet) {
    Metadata cue = buildCueSheet(*options_.cueSheet, plannedSamples);
    if (cue) e.blocks.push_back(std::move(cue));
  }
  if (options_.frontCover) {
    Metadata picture = buildPicture(*options_.frontCover);
    if (picture) e.blocks.push_back(std::move(picture));
  }
  Metadata comments = buildComments(options_.comments);
  Metadata padding = newMetadata(FLAC__METADATA_TYPE_PADDING);
  if (!comments || !padding) {
    fail("cannot build the FLAC metadata");
    file_.abandon();
    encoder_.reset();
    return false;
  }
  padding->length = options_.paddingBytes;
  e.blocks.push_back(std::move(comments));
  e.blocks.push_back(std::move(padding));
  for (Metadata& block : e.blocks) e.pointers.push_back(block.get());
  FLAC__stream_encoder_set_metadata(e.encoder, e.pointers.data(),
                                    static_cast<uint32_t>(e.pointers.size()));

  const FLAC__StreamEncoderInitStatus status = FLAC__stream_encoder_init_stream(
      e.encoder, &Callbacks::write, &Callbacks::seek, &Callbacks::tell, nullptr, this);
  if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    if (!failed_) {
      fail(status == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR
               ? encoderStateText(e.encoder)
               : FLAC__StreamEncoderInitStatusString[status]);
    }
    file_.abandon();
    encoder_.reset();
    return false;
  }
  return !failed_;
}

bool FlacFileWriter::writeEncoded(const uint8_t* bytes, std::size_t count, uint32_t frameSamples) {
  if (frameSamples != 0) headerClosed_ = true;
  const uint64_t end = file_.bytesWritten();
  // Metadata as it is first written, and the updates the encoder makes to it
  // at finish, are kept for the rewrite of the comments.
  if (!headerClosed_ && position_ == end && end == header_.size()) {
    header_.insert(header_.end(), bytes, bytes + count);
  } else if (position_ < header_.size()) {
    const std::size_t inHeader = std::min<std::size_t>(count, header_.size() - position_);
    std::memcpy(header_.data() + position_, bytes, inHeader);
  }
  std::size_t done = 0;
  if (position_ < end) {
    done = static_cast<std::size_t>(std::min<uint64_t>(count, end - position_));
    if (!file_.overwrite(position_, bytes, done)) {
      fail(file_.reason());
      return false;
    }
  }
  if (done < count && !file_.write(bytes + done, count - done)) {
    fail(file_.reason());
    return false;
  }
  position_ += count;
  if (frameSamples != 0 && position_ == file_.bytesWritten()) {
    wholeFramesEnd_ = position_;
    wholeFrameSamples_ += frameSamples;
  }
  return true;
}

bool FlacFileWriter::encodeFrames(const uint8_t* bytes, std::size_t frames) {
  FLAC__int32 samples[kEncodeFrames * 2];
  while (frames > 0) {
    const std::size_t now = std::min(frames, kEncodeFrames);
    for (std::size_t i = 0; i < now * 2; ++i) {
      samples[i] =
          static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    }
    if (!FLAC__stream_encoder_process_interleaved(encoder_->encoder, samples,
                                                  static_cast<uint32_t>(now))) {
      fail(encoderStateText(encoder_->encoder));
      return false;
    }
    samples_ += now;
    bytes += now * kFrameBytes;
    frames -= now;
  }
  return true;
}

bool FlacFileWriter::write(std::span<const uint8_t> audio) {
  if (failed_ || !encoder_) return false;
  const uint8_t* data = audio.data();
  std::size_t left = audio.size();
  if (carryBytes_ > 0) {
    const std::size_t fill = std::min(left, kFrameBytes - carryBytes_);
    std::memcpy(carry_ + carryBytes_, data, fill);
    carryBytes_ += fill;
    data += fill;
    left -= fill;
    if (carryBytes_ < kFrameBytes) return true;
    carryBytes_ = 0;
    if (!encodeFrames(carry_, 1)) return false;
  }
  const std::size_t frames = left / kFrameBytes;
  if (!encodeFrames(data, frames)) return false;
  carryBytes_ = left - frames * kFrameBytes;
  std::memcpy(carry_, data + frames * kFrameBytes, carryBytes_);
  return true;
}

bool FlacFileWriter::rewriteMetadata() {
  const uint64_t plannedSamples = options_.plannedAudioBytes / kFrameBytes;
  if (!finalComments_ && (!options_.cueSheet || samples_ == plannedSamples)) return true;

  MemoryFile memory{header_};
  std::unique_ptr<FLAC__Metadata_Chain, decltype(&FLAC__metadata_chain_delete)> chain(
      FLAC__metadata_chain_new(), &FLAC__metadata_chain_delete);
  std::unique_ptr<FLAC__Metadata_Iterator, decltype(&FLAC__metadata_iterator_delete)> it(
      FLAC__metadata_iterator_new(), &FLAC__metadata_iterator_delete);
  if (!chain || !it ||
      !FLAC__metadata_chain_read_with_callbacks(chain.get(), &memory, kMemoryCallbacks)) {
    fail("cannot read back the FLAC metadata");
    return false;
  }
  bool cueSeen = false;
  FLAC__metadata_iterator_init(it.get(), chain.get());
  do {
    const FLAC__MetadataType type = FLAC__metadata_iterator_get_block_type(it.get());
    if (type == FLAC__METADATA_TYPE_VORBIS_COMMENT && finalComments_) {
      FLAC__StreamMetadata* old = FLAC__metadata_iterator_get_block(it.get());
      Metadata comments = buildComments(*finalComments_);
      if (!comments ||
          !FLAC__metadata_object_vorbiscomment_set_vendor_string(
              comments.get(), old->data.vorbis_comment.vendor_string, true) ||
          !FLAC__metadata_iterator_set_block(it.get(), comments.get())) {
        fail("cannot build the FLAC metadata");
        return false;
      }
      comments.release();  // the chain owns it now
    } else if (type == FLAC__METADATA_TYPE_CUESHEET && !cueSeen && options_.cueSheet) {
      cueSeen = true;
      Metadata cue = buildCueSheet(*options_.cueSheet, samples_);
      if (!cue) {
        // Nothing recorded reaches a track: the block becomes padding.
        if (!FLAC__metadata_iterator_delete_block(it.get(), true)) {
          fail("cannot build the FLAC metadata");
          return false;
        }
      } else {
        if (!FLAC__metadata_iterator_set_block(it.get(), cue.get())) {
          fail("cannot build the FLAC metadata");
          return false;
        }
        cue.release();
      }
    }
  } while (FLAC__metadata_iterator_next(it.get()));

  if (FLAC__metadata_chain_check_if_tempfile_needed(chain.get(), true)) {
    fail("the FLAC tags do not fit the space reserved for them");
    return false;
  }
  const std::size_t before = header_.size();
  memory.position = 0;
  if (!FLAC__metadata_chain_write_with_callbacks(chain.get(), true, &memory, kMemoryCallbacks) ||
      header_.size() != before) {
    fail(FLAC__Metadata_ChainStatusString[FLAC__metadata_chain_status(chain.get())]);
    return false;
  }
  if (!file_.overwrite(0, header_.data(), header_.size())) {
    fail(file_.reason());
    return false;
  }
  return true;
}

namespace {

// STREAMINFO's total samples (36 bits from byte 21's low nibble on) and MD5,
// counted from the file's start.
constexpr std::size_t kTotalSamplesByte = 21;
constexpr std::size_t kMd5Byte = 26;
constexpr std::size_t kMd5Bytes = 16;

void setStreamInfoLength(std::vector<uint8_t>& header, uint64_t samples) {
  if (header.size() < kMd5Byte + kMd5Bytes) return;
  header[kTotalSamplesByte] =
      static_cast<uint8_t>((header[kTotalSamplesByte] & 0xF0) | ((samples >> 32) & 0x0F));
  for (int i = 0; i < 4; ++i) {
    header[kTotalSamplesByte + 1 + i] = static_cast<uint8_t>(samples >> (24 - 8 * i));
  }
  // The MD5 of the audio kept is not known: unset, as the format allows.
  std::fill_n(header.begin() + kMd5Byte, kMd5Bytes, uint8_t{0});
}

}  // namespace

void FlacFileWriter::keepWholeFrames() {
  if (file_.bytesWritten() < header_.size() || header_.size() < kMd5Byte + kMd5Bytes) {
    file_.abandon();  // not even the metadata is whole: no FLAC file
    return;
  }
  samples_ = wholeFrameSamples_;
  setStreamInfoLength(header_, samples_);
  if (finalComments_ || options_.cueSheet) rewriteMetadata();
  file_.overwrite(0, header_.data(), header_.size());
  file_.truncate(std::max<uint64_t>(wholeFramesEnd_, header_.size()));
}

bool FlacFileWriter::finish() {
  if (!encoder_) return false;
  // Finishing writes the last frames and makes STREAMINFO true (length, MD5).
  // After a failed write the encoder is in an error state and writes nothing.
  const bool wasFailed = failed_;
  if (!FLAC__stream_encoder_finish(encoder_->encoder) && !failed_) {
    fail(encoderStateText(encoder_->encoder));
  }
  if (!wasFailed && !failed_) rewriteMetadata();
  if (file_.failed()) keepWholeFrames();
  encoder_.reset();
  // A failed file holds the audio up to the failure: it takes the final name
  // where no file stands.
  if (!file_.finish() && !failed_) fail(file_.reason());
  return !failed_;
}

}  // namespace pelkor
