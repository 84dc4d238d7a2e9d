/* The fairest peer of the plug-in's pictures: the same libraries doing the same work with nothing
 * around them. Opens the movie with libavformat, decodes the first video stream with libavcodec
 * (a thread count of its own choosing, frame and slice threads, as the plug-in) and converts each
 * picture with libswscale (bicubic, one thread, the picture's colours and range, as the plug-in)
 * to packed rgb24, top row first, into one buffer; a checksum reads the width x 3 bytes of every
 * row.
 *
 *   decode_video_peer MOVIE                  every picture
 *   decode_video_peer --first MOVIE          the first picture only
 *   decode_video_peer --seek MOVIE SECONDS…  for each position: back to a key frame, then on to
 *                                            the first picture at or after it
 *
 * Prints "units N checksum C" when done (N pictures); with --seek first a line
 * "seek POSITION picture SECONDS latency SECONDS" for each position. */
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "peer_checksum.h"

typedef struct Peer {
  AVFormatContext* format;
  AVCodecContext* codec;
  int stream;
  AVPacket* packet;
  AVFrame* picture;
  int endSent;
  struct SwsContext* scaler;
  int scalerFormat;
  uint8_t* rgb;
  int stride;
  int width, height;
} Peer;

static int openPeer(Peer* p, const char* movie) {
  memset(p, 0, sizeof *p);
  p->scalerFormat = AV_PIX_FMT_NONE;
  if (avformat_open_input(&p->format, movie, NULL, NULL) < 0 || avformat_find_stream_info(p->format, NULL) < 0)
    return -1;
  p->stream = -1;
  for (unsigned i = 0; i < p->format->nb_streams && p->stream < 0; ++i)
    if (p->format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) p->stream = (int)i;
  if (p->stream < 0) return -1;
  const AVCodecParameters* parameters = p->format->streams[p->stream]->codecpar;
  const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
  if (decoder == NULL) return -1;
  p->codec = avcodec_alloc_context3(decoder);
  if (p->codec == NULL || avcodec_parameters_to_context(p->codec, parameters) < 0) return -1;
  p->codec->thread_count = 0;
  p->codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  if (avcodec_open2(p->codec, decoder, NULL) < 0) return -1;
  p->width = parameters->width;
  p->height = parameters->height;
  /* Rows as long as libswscale's fast converters write (whole groups of 16 pixels: in rows of
   * exactly width x 3 bytes they leave the last width % 8 pixels unwritten), and room past the
   * last row for them. */
  p->stride = ((p->width + 15) & ~15) * 3;
  p->rgb = av_malloc((size_t)p->stride * (size_t)(p->height + 2) + 64);
  p->packet = av_packet_alloc();
  p->picture = av_frame_alloc();
  return p->rgb != NULL && p->packet != NULL && p->picture != NULL ? 0 : -1;
}

static void closePeer(Peer* p) {
  sws_freeContext(p->scaler);
  av_free(p->rgb);
  av_frame_free(&p->picture);
  av_packet_free(&p->packet);
  avcodec_free_context(&p->codec);
  avformat_close_input(&p->format);
}

/* The next picture into p->picture: 0, AVERROR_EOF after the last, another error when it failed. */
static int nextPicture(Peer* p) {
  for (;;) {
    const int got = avcodec_receive_frame(p->codec, p->picture);
    if (got != AVERROR(EAGAIN)) return got;
    if (p->endSent) return AVERROR_EOF;
    const int read = av_read_frame(p->format, p->packet);
    if (read == AVERROR_EOF) {
      p->endSent = 1;
      if (avcodec_send_packet(p->codec, NULL) < 0) return -1;
      continue;
    }
    if (read < 0) return read;
    int sent = 0;
    if (p->packet->stream_index == p->stream) sent = avcodec_send_packet(p->codec, p->packet);
    av_packet_unref(p->packet);
    if (sent < 0) return sent;
  }
}

static int fullRange(const AVFrame* picture) {
  const int format = picture->format;
  return picture->color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
         format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
}

/* p->picture converted into p->rgb; the checksum of its bytes added to *checksum. */
static int convertPicture(Peer* p, uint64_t* checksum) {
  const AVFrame* picture = p->picture;
  if (picture->width != p->width || picture->height != p->height) return -1;
  if (p->scaler == NULL || picture->format != p->scalerFormat) {
    sws_freeContext(p->scaler);
    p->scaler = sws_getContext(p->width, p->height, picture->format, p->width, p->height, AV_PIX_FMT_RGB24,
                               SWS_BICUBIC, NULL, NULL, NULL);
    if (p->scaler == NULL) return -1;
    p->scalerFormat = picture->format;
    const AVPixFmtDescriptor* description = av_pix_fmt_desc_get(picture->format);
    if (description != NULL && !(description->flags & AV_PIX_FMT_FLAG_RGB))
      sws_setColorspaceDetails(p->scaler, sws_getCoefficients(picture->colorspace), fullRange(picture),
                               sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  }
  uint8_t* const planes[4] = {p->rgb, NULL, NULL, NULL};
  const int strides[4] = {p->stride, 0, 0, 0};
  if (sws_scale(p->scaler, (const uint8_t* const*)picture->data, picture->linesize, 0, p->height, planes, strides) !=
      p->height)
    return -1;
  for (int row = 0; row < p->height; ++row)
    *checksum = addChecksum(*checksum, p->rgb + (size_t)row * (size_t)p->stride, (size_t)p->width * 3);
  return 0;
}

static int64_t pictureTime(const AVFrame* picture) {
  return picture->best_effort_timestamp != AV_NOPTS_VALUE ? picture->best_effort_timestamp : picture->pts;
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* Back to the key frame before target (in the stream's time base), then on to the first picture at
 * or after it, in p->picture. A key frame shown after the target (the demuxer finds key frames by
 * decoding time) sends the search further back. */
static int seekTo(Peer* p, int64_t target) {
  const AVStream* stream = p->format->streams[p->stream];
  const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  int64_t from = target, step = 1;
  for (;;) {
    if (av_seek_frame(p->format, p->stream, from, AVSEEK_FLAG_BACKWARD) < 0) return -1;
    avcodec_flush_buffers(p->codec);
    p->endSent = 0;
    const int got = nextPicture(p);
    if (got < 0) return got;
    const int64_t first = pictureTime(p->picture);
    if (first <= target || from <= start) break;
    step = first - target > step ? first - target : 2 * step;
    from -= step;
  }
  while (pictureTime(p->picture) < target) {
    const int got = nextPicture(p);
    if (got < 0) return got;
  }
  return 0;
}

int main(int argc, char** argv) {
  const int first = argc == 3 && strcmp(argv[1], "--first") == 0;
  const int seeks = argc >= 3 && strcmp(argv[1], "--seek") == 0;
  if (argc != 2 && !first && !seeks) {
    fprintf(stderr, "usage: decode_video_peer [--first] MOVIE | --seek MOVIE SECONDS...\n");
    return 2;
  }
  av_log_set_level(AV_LOG_ERROR);
  Peer peer;
  if (openPeer(&peer, argv[argc == 2 ? 1 : 2]) < 0) return 1;
  long long pictures = 0;
  uint64_t checksum = 0;
  if (seeks) {
    const AVRational base = peer.format->streams[peer.stream]->time_base;
    for (int i = 3; i < argc; ++i) {
      const double position = atof(argv[i]);
      const double started = now();
      if (seekTo(&peer, llrint(position * base.den / base.num)) < 0 || convertPicture(&peer, &checksum) < 0) return 1;
      const double latency = now() - started;
      printf("seek %.3f picture %.6f latency %.6f\n", position, (double)pictureTime(peer.picture) * av_q2d(base),
             latency);
      ++pictures;
    }
  } else {
    int got;
    while ((got = nextPicture(&peer)) == 0) {
      if (convertPicture(&peer, &checksum) < 0) return 1;
      ++pictures;
      if (first) break;
    }
    if (got < 0 && got != AVERROR_EOF) return 1;
  }
  printf("units %lld checksum %llu\n", pictures, (unsigned long long)checksum);
  closePeer(&peer);
  return 0;
}
