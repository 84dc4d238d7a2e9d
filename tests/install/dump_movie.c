/* What the C interface delivers from a movie, as files the Python binding's tests compare with:
 * DIR/frames.rgb (every picture's bytes, in order), DIR/frames.txt (a line per picture: its time,
 * width, height), DIR/sound.pcm (every chunk's bytes) and DIR/sound.txt (a line per chunk: its
 * time, channels, byte count). With SECONDS, the session seeks there after opening.
 *   dump_movie PLUGIN MOVIE DIR [SECONDS] */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orva.h"

static void fail(const char* what, int code) {
  fprintf(stderr, "dump_movie: %s gave %d\n", what, code);
  exit(1);
}

static FILE* create(const char* dir, const char* name) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  FILE* file = fopen(path, "wb");
  if (file == NULL) fail(path, -1);
  return file;
}

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return fprintf(stderr, "usage: dump_movie PLUGIN MOVIE DIR [SECONDS]\n"), 2;
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) return fprintf(stderr, "dump_movie: %s\n", dlerror()), 1;
  ORVA_InitProc init = (ORVA_InitProc)dlsym(module, "ORVA_Init");
  ORVA_DeinitProc deinit = (ORVA_DeinitProc)dlsym(module, "ORVA_Deinit");
  ORVA_GetDecoderTypeProc getDecoder = (ORVA_GetDecoderTypeProc)dlsym(module, "ORVA_GetDecoderType");
  if (!init || !deinit || !getDecoder) fail("dlsym", -1);
  const ORVA_DecoderType* decoder;
  int32_t code;
  if ((code = init()) != ORVA_OK) fail("ORVA_Init", code);
  if ((code = getDecoder(&decoder, 0)) != ORVA_OK) fail("ORVA_GetDecoderType", code);
  ORVA_Char16 path[4096];
  size_t i = 0;
  for (; argv[2][i] != '\0' && i + 1 < 4096; ++i) path[i] = (ORVA_Char16)(unsigned char)argv[2][i];
  path[i] = 0;
  ORVA_DecoderSession* s;
  if ((code = decoder->Open(decoder, &s, path, 1, 0.0)) != ORVA_OK) fail("Open", code);
  if (argc == 5 && (code = s->Seek(s, atof(argv[4]))) != ORVA_OK) fail("Seek", code);
  ORVA_VideoFormat video;
  s->GetVideoFormat(s, &video);
  FILE *pictures = create(argv[3], "frames.rgb"), *pictureTimes = create(argv[3], "frames.txt");
  while ((code = s->NextVideoFrame(s)) == ORVA_OK) {
    const uint8_t* pixels;
    int32_t stride;
    s->GetVideoFrame(s, &pixels, &stride);
    fwrite(pixels, (size_t)stride, (size_t)video.height, pictures);
    fprintf(pictureTimes, "%.17g %d %d\n", s->GetVideoTime(s), (int)video.width, (int)video.height);
  }
  if (code != ORVA_ERR_END_OF_STREAM) fail("NextVideoFrame", code);
  FILE *sound = create(argv[3], "sound.pcm"), *soundTimes = create(argv[3], "sound.txt");
  while ((code = s->ReadAudio(s)) == ORVA_OK) {
    const uint8_t* data;
    int32_t bytes;
    ORVA_AudioFormat format;
    s->GetAudioData(s, &data, &bytes);
    s->GetAudioDataFormat(s, &format);
    fwrite(data, 1, (size_t)bytes, sound);
    fprintf(soundTimes, "%.17g %d %d\n", s->GetAudioTime(s), (int)format.channels, (int)bytes);
  }
  if (code != ORVA_ERR_END_OF_STREAM && code != ORVA_ERR_NO_STREAM) fail("ReadAudio", code);
  fclose(pictures), fclose(pictureTimes), fclose(sound), fclose(soundTimes);
  s->Destroy(s);
  deinit();
  return 0;
}
