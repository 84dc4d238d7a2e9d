/* What both C peers share: every packet the encoder has ready, written to the raw output. */
#ifndef ORVA_BENCH_PEER_PACKETS_H
#define ORVA_BENCH_PEER_PACKETS_H

#include <libavcodec/avcodec.h>
#include <stdio.h>

/* Receives packets until the encoder wants more input or has ended, appending each to output and
 * adding its size to *bytes; -1 when the encoder or the write failed. */
static inline int writeReadyPackets(AVCodecContext* codec, AVPacket* packet, FILE* output, long long* bytes) {
  for (;;) {
    const int got = avcodec_receive_packet(codec, packet);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return 0;
    if (got < 0) return -1;
    if (fwrite(packet->data, 1, (size_t)packet->size, output) != (size_t)packet->size) return -1;
    *bytes += packet->size;
    av_packet_unref(packet);
  }
}

#endif
