/* The fairest peer of the plug-in's IMA 4:1 sound: libavcodec's adpcm_ima_qt encoder with nothing
 * around it. Reads interleaved 16-bit PCM from a file, hands it over in packets of the encoder's
 * frame size (planar, as the encoder takes it) and writes the packets to a raw file without a
 * container.
 *
 *   encode_sound_peer IN.pcm OUT.ima RATE CHANNELS
 *
 * Prints "samples N bytes M" when done. */
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "peer_packets.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: encode_sound_peer IN.pcm OUT.ima RATE CHANNELS\n");
    return 2;
  }
  const int rate = atoi(argv[3]), channels = atoi(argv[4]);
  FILE* input = fopen(argv[1], "rb");
  FILE* output = fopen(argv[2], "wb");
  if (input == NULL || output == NULL || rate <= 0 || channels <= 0 || channels > 8) return 1;

  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_ADPCM_IMA_QT);
  AVCodecContext* codec = avcodec_alloc_context3(encoder);
  codec->sample_rate = rate;
  codec->sample_fmt = AV_SAMPLE_FMT_S16P;
  av_channel_layout_default(&codec->ch_layout, channels);
  codec->time_base = (AVRational){1, rate};
  if (avcodec_open2(codec, encoder, NULL) < 0) return 1;

  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  frame->format = AV_SAMPLE_FMT_S16P;
  frame->nb_samples = codec->frame_size;
  if (av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout) < 0 || av_frame_get_buffer(frame, 0) < 0) return 1;
  int16_t* interleaved = malloc(sizeof(int16_t) * (size_t)codec->frame_size * (size_t)channels);
  if (interleaved == NULL) return 1;

  long long samples = 0, bytes = 0;
  for (;;) {
    const size_t got = fread(interleaved, sizeof(int16_t) * (size_t)channels, (size_t)codec->frame_size, input);
    if (got == 0) break;
    if (av_frame_make_writable(frame) < 0) return 1;
    frame->nb_samples = (int)got;
    for (int c = 0; c < channels; ++c) {
      int16_t* plane = (int16_t*)frame->data[c];
      for (size_t i = 0; i < got; ++i) plane[i] = interleaved[i * (size_t)channels + (size_t)c];
    }
    frame->pts = samples;
    samples += (long long)got;
    if (avcodec_send_frame(codec, frame) < 0 || writeReadyPackets(codec, packet, output, &bytes) < 0) return 1;
    if (got < (size_t)codec->frame_size) break;
  }
  if (avcodec_send_frame(codec, NULL) < 0 || writeReadyPackets(codec, packet, output, &bytes) < 0) return 1;
  if (fclose(output) != 0) return 1;
  fclose(input);
  printf("samples %lld bytes %lld\n", samples, bytes);
  free(interleaved);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&codec);
  return 0;
}
