/* The fairest peer of the plug-in's sound: the same libraries doing the same work with nothing
 * around them. Opens the movie with libavformat, decodes the first sound stream with libavcodec
 * and converts it with libswresample (default options, as the plug-in) to signed 16-bit
 * interleaved PCM at 44100 Hz with the source's channel count, into one buffer; a checksum reads
 * every byte.
 *
 *   decode_audio_peer MOVIE
 *
 * Prints "units N checksum C" when done (N bytes of PCM). */
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
#include <stdint.h>
#include <stdio.h>

#include "peer_checksum.h"

enum { kOutputRate = 44100 };

typedef struct Output {
  uint8_t* buffer;
  int capacity; /* in sample frames */
  int frameBytes;
  long long bytes;
  uint64_t checksum;
} Output;

/* Converts frames sample frames of input (none: what the resampler still holds) and reads them. */
static int convert(struct SwrContext* resampler, const uint8_t** input, int frames, Output* out) {
  const int needed = swr_get_out_samples(resampler, frames);
  if (needed < 0) return -1;
  if (needed > out->capacity) {
    av_free(out->buffer);
    out->capacity = needed;
    out->buffer = av_malloc((size_t)needed * (size_t)out->frameBytes);
    if (out->buffer == NULL) return -1;
  }
  const int made = swr_convert(resampler, &out->buffer, out->capacity, input, frames);
  if (made < 0) return -1;
  const size_t bytes = (size_t)made * (size_t)out->frameBytes;
  out->checksum = addChecksum(out->checksum, out->buffer, bytes);
  out->bytes += (long long)bytes;
  return 0;
}

/* Every decoded frame ready after a packet (or the end) was sent, converted. */
static int convertReady(AVCodecContext* codec, AVFrame* frame, struct SwrContext* resampler, Output* out) {
  for (;;) {
    const int got = avcodec_receive_frame(codec, frame);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return 0;
    if (got < 0) return -1;
    const int converted = convert(resampler, (const uint8_t**)frame->extended_data, frame->nb_samples, out);
    av_frame_unref(frame);
    if (converted < 0) return -1;
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: decode_audio_peer MOVIE\n");
    return 2;
  }
  av_log_set_level(AV_LOG_ERROR);
  AVFormatContext* format = NULL;
  if (avformat_open_input(&format, argv[1], NULL, NULL) < 0 || avformat_find_stream_info(format, NULL) < 0) return 1;
  int stream = -1;
  for (unsigned i = 0; i < format->nb_streams && stream < 0; ++i)
    if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) stream = (int)i;
  if (stream < 0) return 1;
  const AVCodecParameters* parameters = format->streams[stream]->codecpar;
  const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
  AVCodecContext* codec = decoder != NULL ? avcodec_alloc_context3(decoder) : NULL;
  if (codec == NULL || avcodec_parameters_to_context(codec, parameters) < 0 || avcodec_open2(codec, decoder, NULL) < 0)
    return 1;

  const int channels = codec->ch_layout.nb_channels;
  AVChannelLayout layout;
  av_channel_layout_default(&layout, channels);
  struct SwrContext* resampler = NULL;
  if (swr_alloc_set_opts2(&resampler, &layout, AV_SAMPLE_FMT_S16, kOutputRate, &layout, codec->sample_fmt,
                          codec->sample_rate, 0, NULL) < 0 ||
      swr_init(resampler) < 0)
    return 1;

  Output out = {NULL, 0, channels * 2, 0, 0};
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (packet == NULL || frame == NULL) return 1;
  while (av_read_frame(format, packet) >= 0) {
    int sent = 0;
    if (packet->stream_index == stream) sent = avcodec_send_packet(codec, packet);
    av_packet_unref(packet);
    if (sent < 0 || convertReady(codec, frame, resampler, &out) < 0) return 1;
  }
  if (avcodec_send_packet(codec, NULL) < 0 || convertReady(codec, frame, resampler, &out) < 0 ||
      convert(resampler, NULL, 0, &out) < 0)
    return 1;
  printf("units %lld checksum %llu\n", out.bytes, (unsigned long long)out.checksum);
  av_free(out.buffer);
  av_frame_free(&frame);
  av_packet_free(&packet);
  swr_free(&resampler);
  avcodec_free_context(&codec);
  avformat_close_input(&format);
  return 0;
}
