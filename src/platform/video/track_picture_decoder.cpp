#include "platform/video/track_picture_decoder.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "platform/video/video_codecs.h"
#include "platform/video/video_description.h"

namespace orva::platform::video {
namespace {

// libavcodec's codec tag holds the first character in its lowest byte.
uint32_t codecTag(FourCC format) {
  return ((format >> 24) & 0xFF) | ((format >> 8) & 0xFF00) | ((format << 8) & 0xFF0000) | ((format << 24) & 0xFF000000);
}

OSErr fromAvError(int error) { return error == AVERROR(ENOMEM) ? err::memFull : err::codecFailed; }

}  // namespace

TrackPictureDecoder::TrackPictureDecoder(const VideoSampleSource& source, DecoderSettings settings)
    : source_(source),
      settings_(settings),
      received_(av_frame_alloc()),
      current_(av_frame_alloc()),
      packet_(av_packet_alloc()),
      drawer_(settings.drawingThreads) {
  for (EarlyPicture& picture : early_) picture.frame.reset(av_frame_alloc());
}

TrackPictureDecoder::~TrackPictureDecoder() = default;

int32_t TrackPictureDecoder::pictureWidth() const { return hasPicture() ? current_->width : 0; }
int32_t TrackPictureDecoder::pictureHeight() const { return hasPicture() ? current_->height : 0; }

void TrackPictureDecoder::closeDecoder() {
  codec_.reset();
  openDescription_ = 0;
  sentSinceStart_ = 0;
  endOfStream_ = EndOfStream::notSent;
}

OSErr TrackPictureDecoder::openDecoder(uint32_t descriptionIndex) {
  closeDecoder();
  // A description that was refused once is refused again without another try: the movie
  // toolbox asks for a picture at every update, and a track without a decoder should cost
  // nothing each time.
  if (descriptionIndex == refusedDescription_) return refusedResult_;
  const OSErr result = tryOpenDecoder(descriptionIndex);
  if (result != err::noErr && result != err::memFull) {
    refusedDescription_ = descriptionIndex;
    refusedResult_ = result;
  }
  return result;
}

OSErr TrackPictureDecoder::tryOpenDecoder(uint32_t descriptionIndex) {
  const auto entry = source_.description(descriptionIndex);
  if (entry.empty()) return err::badFormat;
  VideoDescription description;
  if (const OSErr e = readVideoDescription(entry, description)) return e;
  const VideoCodec* codec = findVideoCodec(description.format);
  if (codec == nullptr) return err::noCodec;
  AVCodecID codecId = codec->codecId;
  const auto configuration = decoderConfiguration(entry, description, *codec, codecId);
  const AVCodec* decoder = avcodec_find_decoder(codecId);
  if (decoder == nullptr) return err::noCodec;

  CodecContextOwner context(avcodec_alloc_context3(decoder));
  if (!context) return err::memFull;
  context->codec_tag = codecTag(description.format);
  context->width = description.width;
  context->height = description.height;
  hasPalette_ = descriptionPalette(entry, description, *codec, palette_);
  // Indexed depths reach the decoder as plain bits per pixel once the palette says the greys.
  context->bits_per_coded_sample = hasPalette_ && description.depth > 32 ? description.depth - 32 : description.depth;
  if (!configuration.empty()) {
    if (configuration.size() > size_t(INT_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) return err::badFormat;
    context->extradata = static_cast<uint8_t*>(av_mallocz(configuration.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (context->extradata == nullptr) return err::memFull;
    std::memcpy(context->extradata, configuration.data(), configuration.size());
    context->extradata_size = int(configuration.size());
  }
  context->thread_count = settings_.threadCount;
  context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  if (const int result = avcodec_open2(context.get(), decoder, nullptr); result < 0) {
    return result == AVERROR(ENOMEM) ? err::memFull : err::codecFailed;
  }
  codec_ = std::move(context);
  openDescription_ = descriptionIndex;
  paletteDue_ = hasPalette_;
  return err::noErr;
}

// The sync sample to decode from for index. A picture presented before its sync sample (a
// leading picture of an open group of pictures) may refer to pictures of the group before, so the
// decoder starts at the sync sample before that one.
uint32_t TrackPictureDecoder::restartPoint(uint32_t index) const {
  const int64_t wanted = source_.sample(index).presentationTime();
  uint32_t start = std::min(source_.previousSync(index), index);
  while (start > 0 && source_.sample(start).presentationTime() > wanted) {
    const uint32_t before = source_.previousSync(start - 1);
    if (before >= start) break;
    start = before;
  }
  return start;
}

void TrackPictureDecoder::restartAt(uint32_t start, int64_t wantedTime) {
  if (codec_ && (sentSinceStart_ > 0 || endOfStream_ != EndOfStream::notSent)) avcodec_flush_buffers(codec_.get());
  sentSinceStart_ = 0;
  endOfStream_ = EndOfStream::notSent;
  nextToSend_ = start;
  segmentStart_ = start;
  anyReceived_ = false;
  restartPresentationTime_ = std::min(source_.sample(start).presentationTime(), wantedTime);
  paletteDue_ = hasPalette_;
  ++restarts_;
}

// Whether the decoder as it stands will still give out index's picture: it was sent since the
// last start and has not come out yet, or it lies ahead with no sync sample to jump to between.
// Pictures come out in presentation order, so one presented no later than the last picture out
// has come and gone.
bool TrackPictureDecoder::reachableWithoutRestart(uint32_t index) const {
  if (restarts_ == 0 || index < segmentStart_) return false;  // decoding always begins with a start
  const int64_t wanted = source_.sample(index).presentationTime();
  if (wanted < restartPresentationTime_) return false;
  if (anyReceived_ && wanted <= lastReceivedTime_) return false;
  if (index < nextToSend_) return true;
  if (endOfStream_ == EndOfStream::final) return false;
  return restartPoint(index) <= nextToSend_;
}

void TrackPictureDecoder::makeCurrent(AVFrame* frame, int64_t sample) {
  av_frame_unref(current_.get());
  av_frame_move_ref(current_.get(), frame);
  currentSample_ = sample;
}

void TrackPictureDecoder::keepEarly(int64_t sample, int64_t presentationTime) {
  EarlyPicture* slot = nullptr;
  for (EarlyPicture& picture : early_) {
    if (picture.sample == sample) slot = &picture;
  }
  if (slot == nullptr) {
    for (EarlyPicture& picture : early_) {
      if (picture.sample < 0) {
        slot = &picture;
        break;
      }
    }
  }
  if (slot == nullptr) {
    // Full: the earliest picture is the least likely to be asked for next.
    slot = &*std::min_element(early_.begin(), early_.end(), [](const EarlyPicture& a, const EarlyPicture& b) {
      return a.presentationTime < b.presentationTime;
    });
  }
  av_frame_unref(slot->frame.get());
  av_frame_move_ref(slot->frame.get(), received_.get());
  slot->sample = sample;
  slot->presentationTime = presentationTime;
}

bool TrackPictureDecoder::takeEarly(uint32_t index) {
  for (EarlyPicture& picture : early_) {
    if (picture.sample == int64_t(index)) {
      makeCurrent(picture.frame.get(), index);
      picture.sample = -1;
      return true;
    }
  }
  return false;
}

OSErr TrackPictureDecoder::sendSample(uint32_t sampleIndex) {
  const size_t capacityBefore = sampleBytes_.capacity();
  if (!source_.readSample(sampleIndex, sampleBytes_)) return err::ioErr;
  const size_t size = sampleBytes_.size();
  // When a sample outgrew the buffer, leave room for twice its size: a slightly larger key frame
  // later on then needs no new buffer, so the buffer grows only a few times over a whole track.
  if (sampleBytes_.capacity() != capacityBefore && sampleBytes_.capacity() < 2 * size) sampleBytes_.reserve(2 * size);
  if (size > size_t(INT_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) return err::codecFailed;
  const size_t needed = size + AV_INPUT_BUFFER_PADDING_SIZE;
  if (!packetPool_ || packetPoolSize_ < needed) {
    // Packets come from a pool of equal buffers that libavcodec hands back when done with them,
    // so steady decoding allocates no packet memory. A larger sample replaces the pool (the old
    // one goes when its last buffer comes back).
    const size_t poolSize = std::max(needed, std::min(packetPoolSize_ * 2, size_t(INT_MAX)));
    packetPool_.reset(av_buffer_pool_init(poolSize, nullptr));
    if (!packetPool_) return err::memFull;
    packetPoolSize_ = poolSize;
  }
  AVBufferRef* buffer = av_buffer_pool_get(packetPool_.get());
  if (buffer == nullptr) return err::memFull;
  // An empty sample has no bytes to copy (and its vector may have no storage at all).
  if (size > 0) std::memcpy(buffer->data, sampleBytes_.data(), size);
  std::memset(buffer->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  AVPacket* packet = packet_.get();
  av_packet_unref(packet);
  packet->buf = buffer;
  packet->data = buffer->data;
  packet->size = int(size);
  packet->pts = sampleIndex;
  packet->dts = AV_NOPTS_VALUE;
  packet->flags = source_.sample(sampleIndex).sync ? AV_PKT_FLAG_KEY : 0;
  if (paletteDue_) {
    if (uint8_t* side = av_packet_new_side_data(packet, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE)) {
      std::memcpy(side, palette_.data(), AVPALETTE_SIZE);
    } else {
      av_packet_unref(packet);
      return err::memFull;
    }
  }
  const int result = avcodec_send_packet(codec_.get(), packet);
  av_packet_unref(packet);
  if (result == AVERROR(EAGAIN)) return err::noErr;  // not taken: pictures must be received first
  paletteDue_ = false;
  ++packetsSent_;
  ++sentSinceStart_;
  ++nextToSend_;
  if (result == AVERROR(ENOMEM)) return err::memFull;
  // Any other failure is a damaged packet that the codec has dropped; the pictures after it may
  // still decode, so the search goes on.
  return err::noErr;
}

OSErr TrackPictureDecoder::sendEndOfStream(EndOfStream reason) {
  endOfStream_ = reason;
  const int result = avcodec_send_packet(codec_.get(), nullptr);
  return result < 0 && result != AVERROR_EOF ? fromAvError(result) : err::noErr;
}

OSErr TrackPictureDecoder::decodeUntil(uint32_t index) {
  const uint32_t count = source_.sampleCount();
  const int64_t wantedTime = source_.sample(index).presentationTime();
  // Every turn of the loop hands over a packet or takes a picture, and the codec cannot hold
  // more pictures than it was given packets; the bound only guards against a codec that breaks
  // that rule.
  uint64_t turnsLeft = 4 * uint64_t(count) + 64;
  while (turnsLeft-- > 0) {
    if (codec_) {
      const int result = avcodec_receive_frame(codec_.get(), received_.get());
      if (result == 0) {
        int64_t tag = received_->pts != AV_NOPTS_VALUE ? received_->pts : received_->best_effort_timestamp;
        // Packed B-frames (DivX and Xvid files without composition offsets: a P-frame and the
        // B-frame shown before it in one sample, a VOP that is not coded in the P-frame's place):
        // libavcodec's MPEG-4 decoder tags the P-frame with its own sample, though it comes out
        // after the B-frames of the samples after it. It shows at the sample after the picture
        // before it, where ffmpeg shows it too; the last one of the track then shows nowhere.
        if (anyReceived_ && codec_->codec_id == AV_CODEC_ID_MPEG4 && tag >= 0 && tag < lastReceivedTag_ &&
            source_.sample(uint32_t(tag)).presentationTime() < lastReceivedTime_) {
          tag = lastReceivedTag_ + 1;
        }
        if (tag < 0 || tag >= int64_t(count)) {
          av_frame_unref(received_.get());
          continue;
        }
        const int64_t time = source_.sample(uint32_t(tag)).presentationTime();
        const int64_t previousTime = anyReceived_ ? lastReceivedTime_ : restartPresentationTime_ - 1;
        anyReceived_ = true;
        lastReceivedTime_ = time;
        lastReceivedTag_ = tag;
        if (tag == int64_t(index)) {
          makeCurrent(received_.get(), tag);
          return err::noErr;
        }
        if (time < restartPresentationTime_) {
          // A leading picture of the sync sample decoding started at: its references were not
          // decoded.
          av_frame_unref(received_.get());
          continue;
        }
        keepEarly(tag, time);
        // An MPEG-4 sample that holds a packed pair gives no picture of its own (its P-frame
        // comes out late, and shows at a later sample): the picture before it stays, as players
        // show it, instead of a failure.
        // Packing exists only where the samples carry no composition offsets.
        if (codec_->codec_id == AV_CODEC_ID_MPEG4 && tag == int64_t(index) + 1 && hasPicture() &&
            source_.sample(index).compositionOffset == 0 && source_.sample(uint32_t(tag)).compositionOffset == 0)
          return err::noErr;
        if (time > wantedTime) {
          // The codec dropped the wanted picture. Pictures come out in presentation order, so it
          // dropped every one presented between the previous picture out and this one.
          dropped_ = {true, segmentStart_, previousTime, time};
          return err::codecFailed;
        }
        continue;
      }
      if (result == AVERROR_EOF) {
        if (endOfStream_ == EndOfStream::descriptionChange && nextToSend_ < count) {
          if (const OSErr e = openDecoder(source_.sample(nextToSend_).descriptionIndex)) return e;
          continue;
        }
        return err::codecFailed;
      }
      if (result == AVERROR(ENOMEM)) return err::memFull;
      if (result != AVERROR(EAGAIN)) continue;  // a damaged picture; the next ones may decode
      if (endOfStream_ != EndOfStream::notSent) return err::codecFailed;
    }
    // The codec wants input.
    if (nextToSend_ >= count) {
      if (!codec_) return err::codecFailed;
      if (const OSErr e = sendEndOfStream(EndOfStream::final)) return e;
      continue;
    }
    const uint32_t description = source_.sample(nextToSend_).descriptionIndex;
    if (!codec_ || description != openDescription_) {
      if (codec_ && sentSinceStart_ > 0) {
        // Drain the pictures of the old description before the codec is replaced.
        if (const OSErr e = sendEndOfStream(EndOfStream::descriptionChange)) return e;
      } else if (const OSErr e = openDecoder(description)) {
        return e;
      }
      continue;
    }
    if (const OSErr e = sendSample(nextToSend_)) {
      // A sample after the wanted one is only needed to push the wanted picture out of the codec;
      // draining does that as well.
      if (e == err::ioErr && nextToSend_ > index) {
        if (const OSErr drained = sendEndOfStream(EndOfStream::final)) return drained;
        continue;
      }
      return e;
    }
  }
  return err::codecFailed;
}

OSErr TrackPictureDecoder::showSample(uint32_t index) {
  if (!received_ || !current_ || !packet_) return err::memFull;
  for (const EarlyPicture& picture : early_) {
    if (!picture.frame) return err::memFull;
  }
  if (index >= source_.sampleCount()) return err::paramErr;
  if (currentSample_ == int64_t(index)) return err::noErr;
  if (takeEarly(index)) return err::noErr;
  try {
    if (!reachableWithoutRestart(index)) {
      const uint32_t start = restartPoint(index);
      const int64_t wanted = source_.sample(index).presentationTime();
      // Decoding from the same sync sample drops the same pictures again: a host stepping through
      // a run of damaged samples would otherwise have the whole run decoded at every step.
      if (dropped_.known && dropped_.start == start && wanted > dropped_.after && wanted < dropped_.before)
        return err::codecFailed;
      restartAt(start, wanted);
    }
    return decodeUntil(index);
  } catch (const std::bad_alloc&) {
    return err::memFull;
  }
}

OSErr TrackPictureDecoder::draw(uint8_t* destination, int32_t rowBytes, const Rect& destinationBounds,
                                const Rect& trackRect, const Rect& clip, PictureOrientation orientation,
                                PixelOrder order) {
  if (!hasPicture()) return err::noErr;
  return drawer_.draw(*current_, destination, rowBytes, destinationBounds, trackRect, clip, orientation, order);
}

}  // namespace orva::platform::video
