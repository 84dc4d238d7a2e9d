/* What the decoding peers share with the plug-in's side of their benchmarks: the same checksum
 * over every delivered byte (bench_common.cpp's addChecksum). */
#ifndef ORVA_BENCH_PEER_CHECKSUM_H
#define ORVA_BENCH_PEER_CHECKSUM_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* Adds every byte of data to checksum: a sum of 64-bit words, then of the bytes left over. */
static inline uint64_t addChecksum(uint64_t checksum, const uint8_t* data, size_t bytes) {
  size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t word;
    memcpy(&word, data + i, 8);
    checksum += word;
  }
  for (; i < bytes; ++i) checksum += data[i];
  return checksum;
}

#endif
