/*
 * orva.h - the interface of the QuickTime media plug-in.
 *
 * A host loads the plug-in, calls ORVA_Init once, enumerates one decoder type and one encoder
 * type, and from then on works only through the function slots of the two type descriptors and
 * of the session records they hand out. ORVA_Deinit comes last.
 *
 * Conventions
 * - Plain C that also compiles as C++. Fixed-width integers; no C enum type in a record.
 * - Every slot takes the record through which it is called as its first argument.
 * - Every function returns a result code (ORVA_OK or an ORVA_ERR_ value) where it can fail.
 * - Texts are null-terminated UTF-16. Times and durations are seconds (double); sizes are bytes.
 * - Tags in the slot comments say when a slot may be called:
 *     [any time]     also before ORVA_Init and after ORVA_Deinit;
 *     [after Init]   once ORVA_Init returned ORVA_OK and before ORVA_Deinit;
 *     [session]      on a session between its successful Open/Create and its Destroy;
 *     [inside Run]   from a host callback while Run is on the stack.
 * - Pointers that a session hands out point into the session and stay valid until the slot that
 *   refills them is called again, at most until Destroy. Records the host passes by pointer stay
 *   the host's; the plug-in never keeps such a pointer.
 */
#ifndef ORVA_H
#define ORVA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Calling convention of every export, slot and callback: the platform's default for plain
 * functions, in which the caller removes the arguments. */
#if defined(_WIN32) && !defined(_WIN64)
#define ORVA_CALL __cdecl
#else
#define ORVA_CALL
#endif

#if defined(ORVA_BUILDING_PLUGIN) && defined(_WIN32)
#define ORVA_EXPORT __declspec(dllexport)
#elif defined(ORVA_BUILDING_PLUGIN)
#define ORVA_EXPORT __attribute__((visibility("default")))
#else
#define ORVA_EXPORT
#endif

/* A double in a record sits at an offset that is a multiple of 8 on every target, also on i386
 * Linux, whose ABI would otherwise align it to 4. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define ORVA_ALIGN8 alignas(8)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define ORVA_ALIGN8 _Alignas(8)
#elif defined(_MSC_VER)
#define ORVA_ALIGN8 __declspec(align(8))
#else
#define ORVA_ALIGN8 __attribute__((aligned(8)))
#endif

#ifdef __cplusplus
typedef char16_t ORVA_Char16;
#else
typedef uint_least16_t ORVA_Char16;
#endif

/* ---- Result codes ------------------------------------------------------------------------- */

#define ORVA_OK 0
#define ORVA_ERR_NOT_HANDLED (-1)    /* the file name has no extension, or one the type does not handle */
#define ORVA_ERR_FAILED (-2)         /* start-up, opening or set-up failed */
#define ORVA_ERR_END_OF_STREAM (-3)  /* no further video frame, or the sound is used up */
#define ORVA_ERR_NO_STREAM (-4)      /* the movie has no sound track */
#define ORVA_ERR_DECODE (-5)         /* sound conversion could not be set up or failed, or a
                                      * picture could not be decoded or drawn */
#define ORVA_ERR_BAD_PARAMETER (-6)  /* index out of range, or a format the encoder does not accept */
#define ORVA_ERR_ENCODE (-7)         /* compressing, adding samples or finishing the file failed */
#define ORVA_ERR_CREATE_FILE (-8)    /* the output movie file could not be created */
#define ORVA_ERR_CANCELLED (-10)     /* the host's progress callback returned 0 */

/* ---- Format records ----------------------------------------------------------------------- */

typedef struct ORVA_VideoFormat {
  int32_t width;                   /* frame width in pixels */
  int32_t height;                  /* frame height in pixels */
  ORVA_ALIGN8 double frameRate;    /* frames per second */
  ORVA_ALIGN8 double pixelAspect;  /* 1.0 = square pixels; the encoder accepts only exactly 1.0 */
} ORVA_VideoFormat;

typedef struct ORVA_AudioFormat {
  int32_t sampleRate;     /* sample frames per second */
  int32_t channels;       /* interleaved channels */
  int32_t bitsPerSample;  /* the encoder accepts only 16; the decoder always reports 16 */
} ORVA_AudioFormat;

/* What the host wants written. 64 bytes, no filler before any field. */
typedef struct ORVA_EncodeFormat {
  int32_t audioEnabled;             /* non-zero: write a sound track */
  int32_t videoEnabled;             /* non-zero: write a video track */
  ORVA_VideoFormat video;           /* format of the host's frames */
  int32_t pixelFormat;              /* only 1 is accepted: 24-bit frames */
  ORVA_AudioFormat audio;           /* format of the host's PCM */
  ORVA_ALIGN8 double videoQuality;  /* matched against the video quality points */
  ORVA_ALIGN8 double audioQuality;  /* matched against the audio presets */
} ORVA_EncodeFormat;

/* Bits of ORVA_StreamInfo.streams. */
#define ORVA_STREAM_AUDIO 1  /* the movie has sound that the session delivers */
#define ORVA_STREAM_VIDEO 2  /* the session delivers video (set for every opened movie) */

typedef struct ORVA_StreamInfo {
  int32_t streams;              /* ORVA_STREAM_AUDIO | ORVA_STREAM_VIDEO */
  ORVA_ALIGN8 double duration;  /* movie duration in seconds */
} ORVA_StreamInfo;

/* ---- Records ------------------------------------------------------------------------------ */

typedef struct ORVA_DecoderType ORVA_DecoderType;
typedef struct ORVA_EncoderType ORVA_EncoderType;
typedef struct ORVA_DecoderSession ORVA_DecoderSession;
typedef struct ORVA_EncoderSession ORVA_EncoderSession;

/* The slot that reads nothing and returns 1: one function shared by both descriptors and the
 * encoder session. */
typedef int32_t(ORVA_CALL* ORVA_QueryValueBProc)(const void* self);

/* Decoder type descriptor: constant, owned by the plug-in, never freed. */
struct ORVA_DecoderType {
  int32_t version; /* 1 */
  /* [any time] "quicktime"; constant text owned by the plug-in. */
  const ORVA_Char16*(ORVA_CALL* GetId)(const ORVA_DecoderType* type);
  /* [any time] "QuickTime Decoder"; constant text owned by the plug-in. */
  const ORVA_Char16*(ORVA_CALL* GetName)(const ORVA_DecoderType* type);
  /* [any time] ".mov"; constant text owned by the plug-in. Open also takes ".qt", any case. */
  const ORVA_Char16*(ORVA_CALL* GetExtension)(const ORVA_DecoderType* type);
  /* [any time] Always 1. */
  ORVA_QueryValueBProc QueryValueB;
  /* [after Init] Opens the movie at path for reading, positioned at startSeconds. pixelFormat
   * must be 1. On ORVA_OK *session receives a session the host ends with its Destroy; on any
   * other result *session is not written. ORVA_ERR_NOT_HANDLED: not a ".mov" or ".qt" name. */
  int32_t(ORVA_CALL* Open)(const ORVA_DecoderType* type, ORVA_DecoderSession** session,
                           const ORVA_Char16* path, int32_t pixelFormat, double startSeconds);
};

/* Encoder type descriptor: constant, owned by the plug-in, never freed. */
struct ORVA_EncoderType {
  int32_t version; /* 1 */
  /* [any time] "QuickTime MPEG-4 Encoder"; constant text owned by the plug-in. */
  const ORVA_Char16*(ORVA_CALL* GetName)(const ORVA_EncoderType* type);
  /* [any time] ".mov"; constant text owned by the plug-in. Create also takes ".qt", any case. */
  const ORVA_Char16*(ORVA_CALL* GetExtension)(const ORVA_EncoderType* type);
  /* [any time] Always 7. */
  int32_t(ORVA_CALL* QueryValueA)(const ORVA_EncoderType* type);
  /* [any time] Always 1 (the same function as the decoder descriptor's). */
  ORVA_QueryValueBProc QueryValueB;
  /* [any time] Always -1, all 64 bits set. */
  int64_t(ORVA_CALL* QueryValueC)(const ORVA_EncoderType* type);
  /* [any time] Number of audio presets: 11. */
  int32_t(ORVA_CALL* GetAudioPresetCount)(const ORVA_EncoderType* type);
  /* [any time] Quality of audio preset index, 0 to count - 1 (not checked). */
  double(ORVA_CALL* GetAudioPresetQuality)(const ORVA_EncoderType* type, int32_t index);
  /* [any time] Number of video quality points: 1001. */
  int32_t(ORVA_CALL* GetVideoQualityCount)(const ORVA_EncoderType* type);
  /* [any time] Quality of video quality point index, 0 to count - 1 (not checked); 0 for every
   * point before the first successful ORVA_Init. */
  double(ORVA_CALL* GetVideoQuality)(const ORVA_EncoderType* type, int32_t index);
  /* [any time] Makes the host PCM format acceptable: bitsPerSample becomes 16. Always ORVA_OK. */
  int32_t(ORVA_CALL* AdjustAudioFormat)(const ORVA_EncoderType* type, ORVA_AudioFormat* format);
  /* [any time] Makes the host frame format acceptable: square pixels, even width and height.
   * Always ORVA_OK. */
  int32_t(ORVA_CALL* AdjustVideoFormat)(const ORVA_EncoderType* type, ORVA_VideoFormat* format);
  /* [after Init] Estimates the size in bytes of the file Create would write for format and a
   * movie of the given duration; mode 1, 2 or 3 adds a safety margin to the video part.
   * *secondFigure (if not null) receives the estimate + 500000. ORVA_ERR_BAD_PARAMETER when the
   * format is not accepted; then nothing is written. */
  int32_t(ORVA_CALL* EstimateSize)(const ORVA_EncoderType* type, int64_t* size,
                                   const ORVA_EncodeFormat* format, double durationSeconds,
                                   int32_t mode, int64_t* secondFigure);
  /* [after Init] Creates (replacing) the movie file at path for the given format. On ORVA_OK
   * *session receives a session the host ends with its Destroy; on any other result it is not
   * written. ORVA_ERR_NOT_HANDLED: not a ".mov" or ".qt" name. */
  int32_t(ORVA_CALL* Create)(const ORVA_EncoderType* type, ORVA_EncoderSession** session,
                             const ORVA_Char16* path, const ORVA_EncodeFormat* format);
};

/* Decoder session: the host drives it only through these slots. Private state follows the slots
 * in the plug-in's own record. */
struct ORVA_DecoderSession {
  int32_t version; /* 1 */
  /* [session] Releases everything and frees the record; the session must not be used again. */
  void(ORVA_CALL* Destroy)(ORVA_DecoderSession* session);
  /* [session] Copies the stream information. Always ORVA_OK. */
  int32_t(ORVA_CALL* GetStreamInfo)(ORVA_DecoderSession* session, ORVA_StreamInfo* info);
  /* [session] Copies the frame format: movie box size, frameRate 0.0, pixelAspect 1.0. */
  int32_t(ORVA_CALL* GetVideoFormat)(ORVA_DecoderSession* session, ORVA_VideoFormat* format);
  /* [session] Always 1: frames are 24-bit red, green, blue. */
  int32_t(ORVA_CALL* GetPixelFormat)(ORVA_DecoderSession* session);
  /* [session] Copies 44100 Hz, 0 channels, 16 bits; the delivered channel count is reported by
   * GetAudioDataFormat. Always ORVA_OK. */
  int32_t(ORVA_CALL* GetAudioFormat)(ORVA_DecoderSession* session, ORVA_AudioFormat* format);
  /* [session] Always 0. */
  int32_t(ORVA_CALL* ReservedA)(ORVA_DecoderSession* session);
  /* [session] Always 0. */
  int32_t(ORVA_CALL* ReservedB)(ORVA_DecoderSession* session);
  /* [session] Advances to the next video sample and draws it: ORVA_OK, or ORVA_ERR_END_OF_STREAM
   * when none follows (the last picture and its time stay), as in a file cut short at the first
   * sample whose bytes are not in it. A sample whose picture cannot be decoded or drawn keeps
   * the previous picture for its time (ORVA_OK). */
  int32_t(ORVA_CALL* NextVideoFrame)(ORVA_DecoderSession* session);
  /* [session] Time of the current picture in seconds of movie time. */
  double(ORVA_CALL* GetVideoTime)(ORVA_DecoderSession* session);
  /* [session] Hands out the current picture: width x height pixels of red, green, blue bytes,
   * rows of *stride = width x 3 bytes, top row first. The buffer is the session's, the same for
   * its whole life. Always ORVA_OK. */
  int32_t(ORVA_CALL* GetVideoFrame)(ORVA_DecoderSession* session, const uint8_t** pixels,
                                    int32_t* stride);
  /* [session] Always 0. */
  int32_t(ORVA_CALL* ReservedC)(ORVA_DecoderSession* session);
  /* [session] Converts the next chunk of sound. ORVA_ERR_NO_STREAM without sound,
   * ORVA_ERR_END_OF_STREAM once the sound is used up (never past the end of its media, and at
   * the first sound not in the file when the file was cut short),
   * ORVA_ERR_DECODE when converting or reading the sound failed. */
  int32_t(ORVA_CALL* ReadAudio)(ORVA_DecoderSession* session);
  /* [session] Start of the chunk last read, in seconds of movie time. */
  double(ORVA_CALL* GetAudioTime)(ORVA_DecoderSession* session);
  /* [session] Hands out the chunk last read: signed 16-bit little-endian PCM, channels
   * interleaved, *byteCount bytes; valid until the next ReadAudio. Always ORVA_OK. */
  int32_t(ORVA_CALL* GetAudioData)(ORVA_DecoderSession* session, const uint8_t** data,
                                   int32_t* byteCount);
  /* [session] Always 0. */
  int32_t(ORVA_CALL* ReservedD)(ORVA_DecoderSession* session);
  /* [session] Copies the format of the delivered sound: 44100 Hz, the source's channels, 16. */
  int32_t(ORVA_CALL* GetAudioDataFormat)(ORVA_DecoderSession* session, ORVA_AudioFormat* format);
  /* [session] Moves sound and video to the time. ORVA_ERR_DECODE when the sound cannot be set
   * up again (the video position then stays). */
  int32_t(ORVA_CALL* Seek)(ORVA_DecoderSession* session, double seconds);
};

/* Host callbacks. The first argument is the user value registered with the callback. */

/* Writes the next frame into frame (rows of stride bytes, layout of the encoder's frame buffer)
 * and returns 0; returns any other value when there is no further frame. [inside Run] */
typedef int32_t(ORVA_CALL* ORVA_FrameSourceProc)(void* user, ORVA_EncoderSession* session,
                                                 uint8_t* frame, int32_t stride);
/* Writes up to capacity bytes of 16-bit PCM (host rate and channels) into buffer, stores the
 * count in *bytesWritten and returns 0. A count of 0, or a non-zero result, ends the sound.
 * [inside Run] */
typedef int32_t(ORVA_CALL* ORVA_AudioSourceProc)(void* user, ORVA_EncoderSession* session,
                                                 void* buffer, int32_t capacity,
                                                 int32_t* bytesWritten);
/* Called after every frame and every block of sound added; returns 0 to cancel the run.
 * It may call GetProgress and EstimateRunningSize on session. [inside Run] */
typedef int32_t(ORVA_CALL* ORVA_ProgressProc)(void* user, ORVA_EncoderSession* session);

/* Encoder session: the host drives it only through these slots. */
struct ORVA_EncoderSession {
  int32_t version; /* 1 */
  /* [session] Copies the host PCM format given at Create (all 0 without sound). ORVA_OK. */
  int32_t(ORVA_CALL* GetAudioFormat)(ORVA_EncoderSession* session, ORVA_AudioFormat* format);
  /* [session] Copies the host frame format given at Create (all 0 without video). ORVA_OK. */
  int32_t(ORVA_CALL* GetVideoFormat)(ORVA_EncoderSession* session, ORVA_VideoFormat* format);
  /* [session] Always 1 (the descriptors' function). */
  ORVA_QueryValueBProc QueryValueB;
  /* [session, before Run] Registers the sound source, replacing any earlier one. ORVA_OK. */
  int32_t(ORVA_CALL* SetAudioSource)(ORVA_EncoderSession* session, ORVA_AudioSourceProc proc,
                                     void* user);
  /* [session, before Run] Registers the frame source, replacing any earlier one. ORVA_OK. */
  int32_t(ORVA_CALL* SetFrameSource)(ORVA_EncoderSession* session, ORVA_FrameSourceProc proc,
                                     void* user);
  /* [session, before Run] Registers the progress callback; null switches reports off. ORVA_OK. */
  int32_t(ORVA_CALL* SetProgressCallback)(ORVA_EncoderSession* session, ORVA_ProgressProc proc,
                                          void* user);
  /* [session] Writes the whole movie: the video pass, then the sound pass, then the movie is
   * added to the file and the file closed. Called once. */
  int32_t(ORVA_CALL* Run)(ORVA_EncoderSession* session);
  /* [inside Run, or after it] *progress receives the share done (0.95 at the end of the video
   * pass), for a movie of durationSeconds. ORVA_OK. */
  int32_t(ORVA_CALL* GetProgress)(ORVA_EncoderSession* session, double* progress,
                                  double durationSeconds);
  /* [inside Run, or after it] *size receives the expected size of the file in bytes, for a movie
   * of durationSeconds. ORVA_OK. */
  int32_t(ORVA_CALL* EstimateRunningSize)(ORVA_EncoderSession* session, int64_t* size,
                                          double durationSeconds, int32_t mode);
  /* [session] Releases everything and frees the record, whatever the state of the run; the
   * output file stays on disk. */
  void(ORVA_CALL* Destroy)(ORVA_EncoderSession* session);
};

/* ---- Exports ------------------------------------------------------------------------------ */

/* Starts the media platform and checks it can do the job. ORVA_OK or ORVA_ERR_FAILED (then
 * everything it started is stopped again). Pair each success with one ORVA_Deinit. */
ORVA_EXPORT int32_t ORVA_CALL ORVA_Init(void);
/* Stops the media platform. Always ORVA_OK. Sessions are destroyed before. */
ORVA_EXPORT int32_t ORVA_CALL ORVA_Deinit(void);
/* [any time] Always 1. */
ORVA_EXPORT int32_t ORVA_CALL ORVA_GetDecoderTypeCount(void);
/* [any time] *type receives the decoder descriptor for index 0 (ORVA_OK); any other index gives
 * ORVA_ERR_BAD_PARAMETER and leaves *type untouched. */
ORVA_EXPORT int32_t ORVA_CALL ORVA_GetDecoderType(const ORVA_DecoderType** type, int32_t index);
/* [any time] Always 1. */
ORVA_EXPORT int32_t ORVA_CALL ORVA_GetEncoderTypeCount(void);
/* [any time] As ORVA_GetDecoderType, for the encoder descriptor. */
ORVA_EXPORT int32_t ORVA_CALL ORVA_GetEncoderType(const ORVA_EncoderType** type, int32_t index);

typedef int32_t(ORVA_CALL* ORVA_InitProc)(void);
typedef int32_t(ORVA_CALL* ORVA_DeinitProc)(void);
typedef int32_t(ORVA_CALL* ORVA_GetTypeCountProc)(void);
typedef int32_t(ORVA_CALL* ORVA_GetDecoderTypeProc)(const ORVA_DecoderType** type, int32_t index);
typedef int32_t(ORVA_CALL* ORVA_GetEncoderTypeProc)(const ORVA_EncoderType** type, int32_t index);

/* ---- Layout checks ------------------------------------------------------------------------ */

#if defined(__cplusplus) && __cplusplus >= 201103L
#define ORVA_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define ORVA_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
#define ORVA_CONCAT_(a, b) a##b
#define ORVA_CONCAT(a, b) ORVA_CONCAT_(a, b)
#define ORVA_STATIC_ASSERT(cond, msg) typedef char ORVA_CONCAT(orva_static_assert_, __LINE__)[(cond) ? 1 : -1]
#endif

ORVA_STATIC_ASSERT(sizeof(ORVA_VideoFormat) == 24, "ORVA_VideoFormat is 24 bytes");
ORVA_STATIC_ASSERT(offsetof(ORVA_VideoFormat, frameRate) == 8, "frameRate at 8");
ORVA_STATIC_ASSERT(offsetof(ORVA_VideoFormat, pixelAspect) == 16, "pixelAspect at 16");
ORVA_STATIC_ASSERT(sizeof(ORVA_AudioFormat) == 12, "ORVA_AudioFormat is 12 bytes");
ORVA_STATIC_ASSERT(sizeof(ORVA_EncodeFormat) == 64, "ORVA_EncodeFormat is 64 bytes");
ORVA_STATIC_ASSERT(offsetof(ORVA_EncodeFormat, video) == 8, "video at 8");
ORVA_STATIC_ASSERT(offsetof(ORVA_EncodeFormat, pixelFormat) == 32, "pixelFormat at 32");
ORVA_STATIC_ASSERT(offsetof(ORVA_EncodeFormat, audio) == 36, "audio at 36");
ORVA_STATIC_ASSERT(offsetof(ORVA_EncodeFormat, videoQuality) == 48, "videoQuality at 48");
ORVA_STATIC_ASSERT(offsetof(ORVA_EncodeFormat, audioQuality) == 56, "audioQuality at 56");
ORVA_STATIC_ASSERT(offsetof(ORVA_StreamInfo, duration) == 8, "duration at 8");
ORVA_STATIC_ASSERT(sizeof(ORVA_StreamInfo) == 16, "ORVA_StreamInfo is 16 bytes");
ORVA_STATIC_ASSERT(offsetof(ORVA_DecoderType, GetId) == sizeof(void*), "slots follow version");
ORVA_STATIC_ASSERT(sizeof(ORVA_DecoderType) == 6 * sizeof(void*), "version + 5 slots");
ORVA_STATIC_ASSERT(sizeof(ORVA_EncoderType) == 14 * sizeof(void*), "version + 13 slots");
ORVA_STATIC_ASSERT(sizeof(ORVA_DecoderSession) == 18 * sizeof(void*), "version + 17 slots");
ORVA_STATIC_ASSERT(sizeof(ORVA_EncoderSession) == 11 * sizeof(void*), "version + 10 slots");

#ifdef __cplusplus
}
#endif

#endif /* ORVA_H */
