/* The smallest complete host of the QuickTime plug-in: loads it with dlopen, reads the pictures
 * and sound of a movie, and writes a new movie through the encoder type's three callbacks.
 *
 *   cc -o host examples/host.c $(pkg-config --cflags --libs orva)
 *   ./host "$(pkg-config --variable=plugin orva)" in.mov out.mov
 *
 * The movie written is one second at 10 frames/s of the input's first picture, with the input's
 * first second of sound (IMA 4:1). Exit status 0 on success; else a line names the failing call
 * and its result code. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orva.h"

#define CHECK(call)                                                                  \
  do {                                                                               \
    int32_t result_ = (call);                                                        \
    if (result_ != ORVA_OK) fprintf(stderr, "host: %s gave %d\n", #call, (int)result_), exit(1); \
  } while (0)

typedef struct Movie {
  uint8_t* picture; /* the first picture: rows of pictureStride bytes */
  int32_t pictureStride, width, height, frameHeight, channels, framesGiven;
  uint8_t* sound;   /* 16-bit 44.1 kHz, channels interleaved */
  size_t soundBytes, soundGiven;
} Movie;

static void utf16(const char* text, ORVA_Char16* wide, size_t capacity) {
  size_t i = 0; /* a unit per byte: enough for the ASCII paths of this example */
  for (; text[i] != '\0' && i + 1 < capacity; ++i) wide[i] = (ORVA_Char16)(unsigned char)text[i];
  wide[i] = 0;
}

static int32_t ORVA_CALL frameSource(void* user, ORVA_EncoderSession* s, uint8_t* frame, int32_t stride) {
  Movie* m = (Movie*)user;
  (void)s;
  if (m->framesGiven == 10) return 1; /* no further frame */
  memset(frame, 0, (size_t)stride * (size_t)m->frameHeight); /* black where the frame is larger */
  for (int32_t y = 0; y < m->height; ++y)
    memcpy(frame + (size_t)y * (size_t)stride, m->picture + (size_t)y * (size_t)m->pictureStride, (size_t)m->width * 3);
  ++m->framesGiven;
  return 0;
}

static int32_t ORVA_CALL audioSource(void* user, ORVA_EncoderSession* s, void* buffer, int32_t capacity,
                                     int32_t* written) {
  Movie* m = (Movie*)user;
  size_t count = m->soundBytes - m->soundGiven;
  (void)s;
  if (count > (size_t)capacity) count = (size_t)capacity;
  memcpy(buffer, m->sound + m->soundGiven, count);
  m->soundGiven += count;
  *written = (int32_t)count; /* 0 ends the sound */
  return 0;
}

static int32_t ORVA_CALL progress(void* user, ORVA_EncoderSession* s) {
  double share = 0;
  (void)user;
  CHECK(s->GetProgress(s, &share, 1.0));
  printf("\rwriting: %3.0f %%", share * 100);
  return 1; /* 0 would cancel the run */
}

int main(int argc, char** argv) {
  if (argc != 4) return fprintf(stderr, "usage: host PLUGIN IN.mov OUT.mov\n"), 2;
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) return fprintf(stderr, "host: %s\n", dlerror()), 1;
  ORVA_InitProc init = (ORVA_InitProc)dlsym(module, "ORVA_Init");
  ORVA_DeinitProc deinit = (ORVA_DeinitProc)dlsym(module, "ORVA_Deinit");
  ORVA_GetDecoderTypeProc getDecoder = (ORVA_GetDecoderTypeProc)dlsym(module, "ORVA_GetDecoderType");
  ORVA_GetEncoderTypeProc getEncoder = (ORVA_GetEncoderTypeProc)dlsym(module, "ORVA_GetEncoderType");
  if (!init || !deinit || !getDecoder || !getEncoder) return fprintf(stderr, "host: not the plug-in\n"), 1;
  const ORVA_DecoderType* decoder;
  const ORVA_EncoderType* encoder;
  CHECK(init());
  CHECK(getDecoder(&decoder, 0));
  CHECK(getEncoder(&encoder, 0));

  /* Read every picture (keeping the first) and the sound (keeping its first second). */
  ORVA_Char16 path[4096];
  ORVA_DecoderSession* in;
  ORVA_StreamInfo info;
  ORVA_VideoFormat video;
  Movie m = {0};
  int32_t result, pictures = 0;
  utf16(argv[2], path, 4096);
  CHECK(decoder->Open(decoder, &in, path, 1, 0.0));
  CHECK(in->GetStreamInfo(in, &info));
  CHECK(in->GetVideoFormat(in, &video));
  while ((result = in->NextVideoFrame(in)) == ORVA_OK) {
    const uint8_t* pixels;
    CHECK(in->GetVideoFrame(in, &pixels, &m.pictureStride));
    if (pictures++ == 0) m.picture = memcpy(malloc((size_t)m.pictureStride * (size_t)video.height), pixels,
                                            (size_t)m.pictureStride * (size_t)video.height);
  }
  if (result != ORVA_ERR_END_OF_STREAM) CHECK(result);
  while ((info.streams & ORVA_STREAM_AUDIO) && (result = in->ReadAudio(in)) == ORVA_OK) {
    ORVA_AudioFormat format;
    const uint8_t* data;
    int32_t bytes;
    CHECK(in->GetAudioDataFormat(in, &format));
    CHECK(in->GetAudioData(in, &data, &bytes));
    const size_t second = (size_t)format.sampleRate * 2 * (size_t)format.channels;
    if (m.sound == NULL) m.sound = malloc(second), m.channels = format.channels;
    const size_t count = (size_t)bytes < second - m.soundBytes ? (size_t)bytes : second - m.soundBytes;
    memcpy(m.sound + m.soundBytes, data, count);
    m.soundBytes += count;
  }
  if ((info.streams & ORVA_STREAM_AUDIO) && result != ORVA_ERR_END_OF_STREAM) CHECK(result);
  in->Destroy(in);
  printf("read %s: %dx%d, %d pictures, %.2f s, %d sound channels\n", argv[2], (int)video.width,
         (int)video.height, (int)pictures, info.duration, (int)m.channels);

  /* Write: the format made acceptable by the encoder type, then one run with three callbacks. */
  ORVA_EncodeFormat f = {0};
  f.videoEnabled = pictures > 0, f.pixelFormat = 1, f.videoQuality = 0.5;
  f.video.width = video.width, f.video.height = video.height, f.video.frameRate = 10, f.video.pixelAspect = 1.0;
  f.audioEnabled = m.soundBytes > 0, f.audioQuality = 0.8;
  f.audio.sampleRate = 44100, f.audio.channels = m.channels, f.audio.bitsPerSample = 16;
  CHECK(encoder->AdjustVideoFormat(encoder, &f.video));
  CHECK(encoder->AdjustAudioFormat(encoder, &f.audio));
  m.width = f.video.width < video.width ? f.video.width : video.width; /* sides made even */
  m.height = f.video.height < video.height ? f.video.height : video.height;
  m.frameHeight = f.video.height;
  ORVA_EncoderSession* out;
  utf16(argv[3], path, 4096);
  CHECK(encoder->Create(encoder, &out, path, &f));
  CHECK(out->SetFrameSource(out, frameSource, &m));
  CHECK(out->SetAudioSource(out, audioSource, &m));
  CHECK(out->SetProgressCallback(out, progress, &m));
  result = out->Run(out);
  int64_t size = 0;
  if (result == ORVA_OK) CHECK(out->EstimateRunningSize(out, &size, 1.0, 0));
  out->Destroy(out);
  CHECK(result);
  printf("\nwrote %s: %d frames, %zu bytes of sound; about %lld bytes\n", argv[3], (int)m.framesGiven,
         m.soundGiven, (long long)size);
  free(m.picture);
  free(m.sound);
  CHECK(deinit());
  return 0;
}
