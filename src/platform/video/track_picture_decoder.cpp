#include "platform/video/track_picture_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace orva::platform::video {
namespace {

OSErr fromAvError(int error) { return error == AVERROR(ENOMEM) ? err::memFull : err::codecFailed; }

}  // namespace

TrackPictureDecoder::TrackPictureDecoder(const VideoSampleSource& source, DecoderSettings settings)
    : source_(source),
      settings_(settings),
      offsetsStated_(source.hasCompositionOffsets()),
      severalDescriptions_(!source.description(2).empty()),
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
  if (decodingAhead_) decodingAhead_->stop();
  codec_.reset();
  hasBFrames_ = 0;
  openDescription_ = 0;
  picturesStandAlone_ = false;
  orderKnown_ = false;
  statedPixels_ = 0;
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
  if (reorderDepth_ < 0) reorderDepth_ = reorderDepthOf(source_);
  PictureCodec opened;
  StartPicture* const start =
      startPicture_.picture && startPicture_.picture->data[0] != nullptr ? &startPicture_ : nullptr;
  if (const OSErr e =
          openPictureCodec(source_.description(descriptionIndex), settings_.threadCount, opened, reorderDepth_, start))
    return e;
  codec_ = std::move(opened.context);
  hasBFrames_ = codec_->has_b_frames;
  hasPalette_ = opened.hasPalette;
  palette_ = opened.palette;
  picturesStandAlone_ = opened.picturesStandAlone;
  statedPixels_ = int64_t(opened.width) * opened.height;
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
  // Where the codec reorders pictures that the composition offsets do not (see
  // orderUndescribed), the samples just after a sync sample may hold its leading pictures, and a
  // sync sample may be a placeholder of a packed pair; decoding starts early enough that the
  // wanted picture is none of those.
  const bool leadingUnknown = orderUndescribed();
  while (start > 0 && (source_.sample(start).presentationTime() > wanted ||
                       (leadingUnknown && index - start < kUndescribedLeadingSamples))) {
    const uint32_t before = source_.previousSync(start - 1);
    if (before >= start) break;
    start = before;
  }
  return start;
}

bool TrackPictureDecoder::skipsUnreferenced() const {
  return unwantedBefore_ != INT64_MIN && codec_ && codec_->codec_id == AV_CODEC_ID_H264 && offsetsStated_;
}

bool TrackPictureDecoder::orderUndescribed() const { return codec_ && hasBFrames_ > 0 && !offsetsStated_; }

void TrackPictureDecoder::restartAt(uint32_t start, int64_t wantedTime) {
  // What the worker took out or sent ahead goes with the flush.
  if (decodingAhead_) decodingAhead_->stop();
  if (codec_ && (sentSinceStart_ > 0 || endOfStream_ != EndOfStream::notSent)) {
    avcodec_flush_buffers(codec_.get());
    hasBFrames_ = codec_->has_b_frames;
  }
  sentSinceStart_ = 0;
  endOfStream_ = EndOfStream::notSent;
  nextToSend_ = start;
  segmentStart_ = start;
  anyReceived_ = false;
  receivedSinceStart_ = 0;
  if (startPicture_.picture) av_frame_unref(startPicture_.picture.get());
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

int TrackPictureDecoder::receivePicture() {
  if (decodingAhead_) {
    if (const DecodingAhead::Step* step = decodingAhead_->next()) {
      // A sample the worker sent: the codec wanted input before it.
      if (step->kind == DecodingAhead::Step::Kind::sent) return AVERROR(EAGAIN);
      const int result = step->result;
      hasBFrames_ = step->hasBFrames;
      decodingAhead_->take(received_.get());
      return result;
    }
  }
  const int result = avcodec_receive_frame(codec_.get(), received_.get());
  hasBFrames_ = codec_->has_b_frames;
  return result;
}

OSErr TrackPictureDecoder::sendSample(uint32_t sampleIndex) {
  int result = 0;
  const DecodingAhead::Step* step = decodingAhead_ ? decodingAhead_->next() : nullptr;
  if (step != nullptr && step->kind == DecodingAhead::Step::Kind::sent) {
    // The worker sent this sample (the next one) already; its answer is the codec's.
    result = step->result;
    hasBFrames_ = step->hasBFrames;
    decodingAhead_->take(nullptr);
  } else {
    // Never reached with a picture step waiting (the codec wanted input), so the worker has
    // stopped; the stop only makes sure it reads no packet beside this one.
    if (step != nullptr) decodingAhead_->stop();
    AVPacket* packet = packet_.get();
    if (const OSErr e = packets_.read(source_, sampleIndex, packet)) return e;
    if (paletteDue_) {
      if (uint8_t* side = av_packet_new_side_data(packet, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE)) {
        std::memcpy(side, palette_.data(), AVPALETTE_SIZE);
      } else {
        av_packet_unref(packet);
        return err::memFull;
      }
    }
    // On the way from a restart to the picture wanted, the H.264 pictures presented before it
    // that no other picture refers to need not be decoded: it is drawn from the same references
    // either way. Only where pictures are known by their samples (composition offsets stated),
    // since the ones skipped never come out.
    codec_->skip_frame = skipsUnreferenced() && source_.sample(sampleIndex).presentationTime() < unwantedBefore_
                             ? AVDISCARD_NONREF
                             : AVDISCARD_DEFAULT;
    result = avcodec_send_packet(codec_.get(), packet);
    av_packet_unref(packet);
    hasBFrames_ = codec_->has_b_frames;
  }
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
  // The worker stopped short of the end and of another description, and every step it made was
  // taken before the codec wanted input here; stopping it makes sure it calls nothing more.
  if (decodingAhead_) decodingAhead_->stop();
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
      const int result = receivePicture();
      if (result == 0) {
        int64_t tag = received_->pts != AV_NOPTS_VALUE ? received_->pts : received_->best_effort_timestamp;
        // Pictures whose order the composition offsets do not describe are shown in the order
        // the decoder gives them, as ffmpeg shows them: the nth picture out after the start is
        // the nth sample's. MPEG-4 Part 2 keeps its tags: its packed pairs are placed below.
        if (orderUndescribed() && codec_->codec_id != AV_CODEC_ID_MPEG4)
          tag = int64_t(segmentStart_) + receivedSinceStart_;
        ++receivedSinceStart_;
        orderKnown_ = true;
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
        // The last picture before another description: the decoder opened for that one draws over
        // it (a reference, taken once per change of description).
        if (severalDescriptions_ && uint64_t(tag) + 1 < count && startPicture_.picture &&
            source_.sample(uint32_t(tag) + 1).descriptionIndex != source_.sample(uint32_t(tag)).descriptionIndex) {
          av_frame_unref(startPicture_.picture.get());
          if (av_frame_ref(startPicture_.picture.get(), received_.get()) < 0)
            av_frame_unref(startPicture_.picture.get());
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
          // Pictures skipped on the way (presented before the wanted one, see sendSample) did
          // not come out either, and are no dropped ones.
          dropped_ = {true, segmentStart_, skipsUnreferenced() ? std::max(previousTime, wantedTime - 1) : previousTime,
                      time};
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

// The workers for index's picture, made at the first one: when its codec's pictures stand alone
// (the decoder is opened for its description when none is open yet) and the track has threads
// to spare. Only sync samples of the open description go to them.
PicturesAhead* TrackPictureDecoder::picturesAhead(uint32_t index) {
  // Other codecs answer before the sample is looked up: this runs at every picture.
  if (settings_.threadCount < 2 || (codec_ && !picturesStandAlone_)) return nullptr;
  const VideoSample sample = source_.sample(index);
  if (!sample.sync) return nullptr;
  if (!codec_ && openDecoder(sample.descriptionIndex) != err::noErr) return nullptr;
  if (!picturesStandAlone_ || sample.descriptionIndex != openDescription_ || largestPictureAhead() == 0) return nullptr;
  if (!ahead_) {
    try {
      ahead_ = std::make_unique<PicturesAhead>(source_, std::min(settings_.threadCount, kMostPicturesAhead) + 1);
    } catch (const std::bad_alloc&) {
      return nullptr;  // decoding stays on the caller's thread
    }
  }
  return ahead_.get();
}

// A worker gives only pictures of the size the description states; libavcodec refuses to
// allocate one of more than twice as many pixels (it counts rows at their aligned length). Up to
// 3840x2160 only, so what waits ahead stays within a few pictures of the track's own size; 0:
// nothing goes ahead.
int64_t TrackPictureDecoder::largestPictureAhead() const {
  return statedPixels_ > 0 && statedPixels_ <= kLargestPictureAhead ? 2 * statedPixels_ : 0;
}

// After a picture shown, the worker goes on taking pictures out of the track's own decoder, when
// the codec is open and stepping on would only send it the samples that follow: not after the end
// of the track was sent, nor before a palette is due.
void TrackPictureDecoder::decodeAhead() {
  if (settings_.picturesAhead <= 0 || !codec_ || endOfStream_ != EndOfStream::notSent || paletteDue_) return;
  if (picturesStandAlone_ && settings_.threadCount >= 2) return;  // PicturesAhead decodes them
  // The worker sends what stepping on will show.
  codec_->skip_frame = AVDISCARD_DEFAULT;
  if (!decodingAhead_) {
    try {
      decodingAhead_ = std::make_unique<DecodingAhead>(source_, packets_, settings_.picturesAhead);
    } catch (const std::bad_alloc&) {
      return;  // decoding stays on the caller's thread
    }
  }
  (void)decodingAhead_->resume(codec_.get(), nextToSend_, openDescription_);
}

// After sample shown, the samples that follow it are decoded ahead when the open codec's pictures
// stand alone: one fewer than there are workers (not the shown picture's worker, whose decoder
// would otherwise need a second buffer while the first is shown), while they are sync samples of
// the same description.
void TrackPictureDecoder::requestAhead(uint32_t shown) {
  if (!ahead_ || !hasPicture() || !picturesStandAlone_) return;
  const uint32_t count = source_.sampleCount();
  for (uint32_t next = shown + 1; next < count && next - shown < uint32_t(ahead_->workers()); ++next) {
    const VideoSample sample = source_.sample(next);
    if (!sample.sync || sample.descriptionIndex != openDescription_) break;
    ahead_->request(next, largestPictureAhead());
  }
}

OSErr TrackPictureDecoder::showSample(uint32_t index) {
  if (!received_ || !current_ || !packet_) return err::memFull;
  for (const EarlyPicture& picture : early_) {
    if (!picture.frame) return err::memFull;
  }
  if (index >= source_.sampleCount()) return err::paramErr;
  if (currentSample_ == int64_t(index)) return err::noErr;
  try {
    const OSErr result = findPicture(index);
    if (result == err::noErr) {
      failedThrough_ = index;
      requestAhead(index);
      decodeAhead();
    } else if (result == err::codecFailed) {
      showEarlierPicture(index);
    }
    return result;
  } catch (const std::bad_alloc&) {
    return err::memFull;
  }
}

// After a sample whose picture cannot be decoded, the current picture is the one stepping leaves:
// in a track without composition offsets (decode order is presentation order), that of the latest
// of the few samples before it that gives one. Nothing is decoded again while stepping (the
// samples after the current picture up to this one all failed already); after a jump, the
// picture is the one stepping shows.
void TrackPictureDecoder::showEarlierPicture(uint32_t index) {
  if (currentSample_ >= 0 && failedThrough_ + 1 == int64_t(index)) {
    failedThrough_ = index;
    return;
  }
  if (!offsetsStated_) {
    for (uint32_t back = 1; back <= kMostSamplesBack && back <= index; ++back) {
      const uint32_t earlier = index - back;
      if (currentSample_ == int64_t(earlier)) break;
      if (findPicture(earlier) == err::noErr) {
        requestAhead(earlier);
        break;
      }
    }
  }
  failedThrough_ = currentSample_ >= 0 ? int64_t(index) : -1;
}

// Makes index's picture current: one that came out early, one a worker decoded (ahead, or now
// when it is free), or one the track's own decoder decodes now.
OSErr TrackPictureDecoder::findPicture(uint32_t index) {
  if (takeEarly(index)) return err::noErr;
  PicturesAhead* const ahead = picturesAhead(index);
  if (ahead && ahead->take(index, largestPictureAhead(), received_.get())) {
    makeCurrent(received_.get(), index);
    return err::noErr;
  }
  if (!reachableWithoutRestart(index)) {
    // Where decoding starts depends on whether the codec reorders pictures (see restartPoint),
    // which an open codec tells. A description that cannot be opened fails in decodeUntil.
    if (!codec_) (void)openDecoder(source_.sample(index).descriptionIndex);
    const uint32_t start = restartPoint(index);
    const int64_t wanted = source_.sample(index).presentationTime();
    // Decoding from the same sync sample drops the same pictures again: a host stepping through
    // a run of damaged samples would otherwise have the whole run decoded at every step.
    if (dropped_.known && dropped_.start == start && wanted > dropped_.after && wanted < dropped_.before)
      return err::codecFailed;
    restartAt(start, wanted);
    unwantedBefore_ = wanted;
  }
  const bool orderKnown = orderKnown_;
  const OSErr result = decodeUntil(index);
  unwantedBefore_ = INT64_MIN;
  // A codec tells whether it reorders pictures once it has decoded one: a start chosen before
  // then is chosen again when it lies too late, and what came out early from there may lack
  // its references.
  if (!orderKnown && orderUndescribed() && restartPoint(index) < segmentStart_) {
    for (EarlyPicture& picture : early_) picture.sample = -1;
    restartAt(restartPoint(index), source_.sample(index).presentationTime());
    return decodeUntil(index);
  }
  return result;
}

OSErr TrackPictureDecoder::draw(uint8_t* destination, int32_t rowBytes, const Rect& destinationBounds,
                                const Rect& trackRect, const Rect& clip, PictureOrientation orientation,
                                PixelOrder order) {
  if (!hasPicture()) return err::noErr;
  return drawer_.draw(*current_, destination, rowBytes, destinationBounds, trackRect, clip, orientation, order);
}

}  // namespace orva::platform::video
