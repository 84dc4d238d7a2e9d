/* The fairest peer of the plug-in's video encoding: the same libraries doing the same work with
 * nothing around them. Reads raw rgb24 frames from a file, converts each with libswscale to
 * yuv420p (the plug-in's flags and threads) and compresses it with libavcodec's mpeg4 encoder (the
 * plug-in's rate control: one second of buffer, peaks at twice the rate, a key frame every 12,
 * no B-frames, slice threads), writing the packets to a raw file without a container.
 *
 *   encode_video_peer WIDTH HEIGHT FRAMES.rgb OUT.m4v BITRATE THREADS
 *
 * Prints "frames N bytes M" when done. */
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
#include <stdio.h>
#include <stdlib.h>

#include "peer_packets.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: encode_video_peer WIDTH HEIGHT FRAMES.rgb OUT.m4v BITRATE THREADS\n");
    return 2;
  }
  const int width = atoi(argv[1]), height = atoi(argv[2]);
  const long long bitRate = atoll(argv[5]);
  const int threads = atoi(argv[6]);
  FILE* input = fopen(argv[3], "rb");
  FILE* output = fopen(argv[4], "wb");
  if (input == NULL || output == NULL || width <= 0 || height <= 0 || bitRate <= 0) return 1;

  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  AVCodecContext* codec = avcodec_alloc_context3(encoder);
  codec->width = width;
  codec->height = height;
  codec->pix_fmt = AV_PIX_FMT_YUV420P;
  codec->time_base = (AVRational){1, 25};
  codec->framerate = (AVRational){25, 1};
  codec->gop_size = 12;
  codec->max_b_frames = 0;
  codec->bit_rate = bitRate;
  codec->rc_buffer_size = (int)bitRate;
  codec->rc_max_rate = 2 * bitRate;
  codec->bit_rate_tolerance = (int)bitRate;
  codec->qmin = 2;
  codec->qmax = 31;
  codec->thread_count = threads;
  codec->thread_type = FF_THREAD_SLICE;
  if (avcodec_open2(codec, encoder, NULL) < 0) return 1;

  struct SwsContext* scaler = sws_alloc_context();
  av_opt_set_int(scaler, "srcw", width, 0);
  av_opt_set_int(scaler, "srch", height, 0);
  av_opt_set_int(scaler, "src_format", AV_PIX_FMT_RGB24, 0);
  av_opt_set_int(scaler, "dstw", width, 0);
  av_opt_set_int(scaler, "dsth", height, 0);
  av_opt_set_int(scaler, "dst_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(scaler, "sws_flags", SWS_AREA | SWS_FULL_CHR_H_INP, 0);
  av_opt_set_int(scaler, "threads", threads, 0);
  if (sws_init_context(scaler, NULL, NULL) < 0) return 1;

  AVFrame* rgb = av_frame_alloc();
  AVFrame* yuv = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  rgb->format = AV_PIX_FMT_RGB24;
  rgb->width = width;
  rgb->height = height;
  yuv->format = AV_PIX_FMT_YUV420P;
  yuv->width = width;
  yuv->height = height;
  if (av_frame_get_buffer(rgb, 0) < 0 || av_frame_get_buffer(yuv, 0) < 0) return 1;

  const size_t rowBytes = (size_t)width * 3;
  long long frames = 0, bytes = 0;
  for (;;) {
    int whole = 1;
    if ((size_t)rgb->linesize[0] == rowBytes) {
      whole = fread(rgb->data[0], rowBytes * (size_t)height, 1, input) == 1;
    } else {
      for (int y = 0; y < height && whole; ++y)
        whole = fread(rgb->data[0] + (size_t)y * (size_t)rgb->linesize[0], rowBytes, 1, input) == 1;
    }
    if (!whole) break;
    if (av_frame_make_writable(yuv) < 0 || sws_scale_frame(scaler, yuv, rgb) < 0) return 1;
    yuv->pts = frames++;
    if (avcodec_send_frame(codec, yuv) < 0 || writeReadyPackets(codec, packet, output, &bytes) < 0) return 1;
  }
  if (avcodec_send_frame(codec, NULL) < 0 || writeReadyPackets(codec, packet, output, &bytes) < 0) return 1;
  if (fclose(output) != 0) return 1;
  fclose(input);
  printf("frames %lld bytes %lld\n", frames, bytes);
  av_packet_free(&packet);
  av_frame_free(&yuv);
  av_frame_free(&rgb);
  sws_freeContext(scaler);
  avcodec_free_context(&codec);
  return 0;
}
