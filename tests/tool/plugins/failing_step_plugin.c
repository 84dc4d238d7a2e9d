/* A plug-in for the tool's tests that wraps the real one and answers ORVA_ERR_DECODE at chosen
 * picture steps, as a plug-in of another version might: the tool must pass over such a step and
 * go on. It loads the plug-in that ORVA_WRAPPED_PLUGIN names; ORVA_FAILING_STEPS lists the steps
 * (counted from 1 in each session, comma-separated) that step and then answer ORVA_ERR_DECODE. Everything else is the real plug-in's. */
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include "orva.h"

typedef struct Wrapped {
  ORVA_DecoderSession outer; /* first, so that the host's pointer is the record's */
  ORVA_DecoderSession* inner;
  int step;
} Wrapped;

static void* real;
static const ORVA_DecoderType* realType;
static ORVA_DecoderType wrappedType;

static ORVA_DecoderSession* innerOf(ORVA_DecoderSession* s) { return ((Wrapped*)s)->inner; }

static int failsAt(int step) {
  const char* list = getenv("ORVA_FAILING_STEPS");
  if (list == NULL) return 0;
  for (const char* at = list; *at != '\0';) {
    char* end = NULL;
    const long value = strtol(at, &end, 10);
    if (end == at) break;
    if (value == step) return 1;
    at = *end == ',' ? end + 1 : end;
  }
  return 0;
}

static int32_t ORVA_CALL nextVideoFrame(ORVA_DecoderSession* s) {
  Wrapped* w = (Wrapped*)s;
  const int32_t result = w->inner->NextVideoFrame(w->inner);
  /* The step moves on, as a plug-in's does when a picture was found and not decoded. */
  return result == ORVA_OK && failsAt(++w->step) ? ORVA_ERR_DECODE : result;
}

static void ORVA_CALL destroy(ORVA_DecoderSession* s) {
  innerOf(s)->Destroy(innerOf(s));
  free(s);
}

#define FORWARD0(name) \
  static int32_t ORVA_CALL name(ORVA_DecoderSession* s) { return innerOf(s)->name(innerOf(s)); }
#define FORWARD1(name, type) \
  static int32_t ORVA_CALL name(ORVA_DecoderSession* s, type a) { return innerOf(s)->name(innerOf(s), a); }
FORWARD1(GetStreamInfo, ORVA_StreamInfo*)
FORWARD1(GetVideoFormat, ORVA_VideoFormat*)
FORWARD0(GetPixelFormat)
FORWARD1(GetAudioFormat, ORVA_AudioFormat*)
FORWARD0(ReservedA)
FORWARD0(ReservedB)
FORWARD0(ReservedC)
FORWARD0(ReadAudio)
FORWARD0(ReservedD)
FORWARD1(GetAudioDataFormat, ORVA_AudioFormat*)
FORWARD1(Seek, double)
static double ORVA_CALL GetVideoTime(ORVA_DecoderSession* s) { return innerOf(s)->GetVideoTime(innerOf(s)); }
static double ORVA_CALL GetAudioTime(ORVA_DecoderSession* s) { return innerOf(s)->GetAudioTime(innerOf(s)); }
static int32_t ORVA_CALL GetVideoFrame(ORVA_DecoderSession* s, const uint8_t** pixels, int32_t* stride) {
  return innerOf(s)->GetVideoFrame(innerOf(s), pixels, stride);
}
static int32_t ORVA_CALL GetAudioData(ORVA_DecoderSession* s, const uint8_t** data, int32_t* bytes) {
  return innerOf(s)->GetAudioData(innerOf(s), data, bytes);
}

static int32_t ORVA_CALL open(const ORVA_DecoderType* type, ORVA_DecoderSession** session, const ORVA_Char16* path,
                              int32_t pixelFormat, double startSeconds) {
  (void)type;
  ORVA_DecoderSession* inner = NULL;
  const int32_t result = realType->Open(realType, &inner, path, pixelFormat, startSeconds);
  if (result != ORVA_OK) return result;
  Wrapped* w = calloc(1, sizeof *w);
  if (w == NULL) {
    inner->Destroy(inner);
    return ORVA_ERR_FAILED;
  }
  w->outer = *inner;
  w->inner = inner;
  w->outer.Destroy = destroy;
  w->outer.NextVideoFrame = nextVideoFrame;
  w->outer.GetStreamInfo = GetStreamInfo;
  w->outer.GetVideoFormat = GetVideoFormat;
  w->outer.GetPixelFormat = GetPixelFormat;
  w->outer.GetAudioFormat = GetAudioFormat;
  w->outer.ReservedA = ReservedA;
  w->outer.ReservedB = ReservedB;
  w->outer.ReservedC = ReservedC;
  w->outer.ReservedD = ReservedD;
  w->outer.GetVideoTime = GetVideoTime;
  w->outer.GetVideoFrame = GetVideoFrame;
  w->outer.ReadAudio = ReadAudio;
  w->outer.GetAudioTime = GetAudioTime;
  w->outer.GetAudioData = GetAudioData;
  w->outer.GetAudioDataFormat = GetAudioDataFormat;
  w->outer.Seek = Seek;
  *session = &w->outer;
  return ORVA_OK;
}

#define REAL(name) ((__typeof__(&name))dlsym(real, #name))

/* The real plug-in, loaded by the first export called. */
static int loaded(void) {
  if (real != NULL) return 1;
  const char* path = getenv("ORVA_WRAPPED_PLUGIN");
  real = path != NULL ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : NULL;
  if (real == NULL || REAL(ORVA_GetDecoderType)(&realType, 0) != ORVA_OK) return 0;
  wrappedType = *realType;
  wrappedType.Open = open;
  return 1;
}

ORVA_EXPORT int32_t ORVA_CALL ORVA_Init(void) { return loaded() ? REAL(ORVA_Init)() : ORVA_ERR_FAILED; }
ORVA_EXPORT int32_t ORVA_CALL ORVA_Deinit(void) { return REAL(ORVA_Deinit)(); }
ORVA_EXPORT int32_t ORVA_CALL ORVA_GetDecoderTypeCount(void) { return 1; }
ORVA_EXPORT int32_t ORVA_CALL ORVA_GetDecoderType(const ORVA_DecoderType** type, int32_t index) {
  if (index != 0 || !loaded()) return ORVA_ERR_BAD_PARAMETER;
  *type = &wrappedType;
  return ORVA_OK;
}
ORVA_EXPORT int32_t ORVA_CALL ORVA_GetEncoderTypeCount(void) { return 1; }
ORVA_EXPORT int32_t ORVA_CALL ORVA_GetEncoderType(const ORVA_EncoderType** type, int32_t index) {
  return loaded() ? REAL(ORVA_GetEncoderType)(type, index) : ORVA_ERR_BAD_PARAMETER;
}
