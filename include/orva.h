/*
 * orva.h - the interface of the QuickTime media plug-in.
 *
 * A host loads the plug-in (orva_quicktime.so) with dlopen, looks up the six ORVA_ exports with
 * dlsym, calls ORVA_Init, gets one decoder type and one encoder type, and from then on works only
 * through the function slots of the two type descriptors and of the session records they hand
 * out. ORVA_Deinit comes last. Nothing is linked but the loader.
 *
 * Conventions
 * - Plain C that also compiles as C++. Fixed-width integers; no C enum type in a record.
 * - Every slot takes the record through which it is called as its first argument (never null).
 * - A slot answers only the result codes its comment names; ORVA_OK is 0, failures are negative.
 * - Texts are null-terminated UTF-16. Times and durations are seconds (double), sizes bytes.
 * - Tags in the slot comments say when and from which thread a slot may be called:
 *     [any time]     also before ORVA_Init and after ORVA_Deinit, from any thread;
 *     [after Init]   once ORVA_Init answered ORVA_OK and before ORVA_Deinit, from any thread;
 *     [session]      between the session's successful Open/Create and its Destroy, from one
 *                    thread at a time (sessions are independent: one thread each may drive its
 *                    own session beside the others);
 *     [inside Run]   from a host callback on the thread that called Run, while Run is on the stack.
 *   ORVA_Init and ORVA_Deinit are not called while a session is in use.
 * - Null arguments, one rule for every slot and export: a null record or out-pointer is answered
 *   before anything else is done, and nothing is written, opened or created. The answer is
 *   ORVA_ERR_BAD_PARAMETER where the slot answers that code (ORVA_GetDecoderType,
 *   ORVA_GetEncoderType, EstimateSize, Create), ORVA_ERR_FAILED for Open, and the slot's only
 *   answer, ORVA_OK, for the slots that always answer it. A null path has no extension:
 *   ORVA_ERR_NOT_HANDLED. Only EstimateSize's paddedSize and the callbacks may be null by design.
 * - Ownership: descriptors, their texts and the preset tables are constant and the plug-in's. A
 *   session is freed only by its own Destroy. Pointers a session hands out point into the session
 *   and stay valid until the slot that refills them is called again, at most until Destroy.
 *   Records the host passes by pointer stay the host's; the plug-in never keeps such a pointer.
 * - The plug-in calls the host back only from inside Run, on Run's thread; threads it uses
 *   inside a session (decoding ahead, codec threads) never call the host and end with the
 *   session. It never writes a log line or message.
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
#define ORVA_ERR_NOT_HANDLED (-1)   /* the file name has no extension, or one the type does not handle */
#define ORVA_ERR_FAILED (-2)        /* start-up, opening or set-up failed */
#define ORVA_ERR_END_OF_STREAM (-3) /* no further video frame, or the sound is used up */
#define ORVA_ERR_NO_STREAM (-4)     /* the movie has no sound track */
#define ORVA_ERR_DECODE                                                                     \
  (-5)                              /* sound conversion could not be set up or failed, or a \
                                     * picture could not be decoded or drawn */
#define ORVA_ERR_BAD_PARAMETER (-6) /* index out of range, or a format the encoder does not accept */
#define ORVA_ERR_ENCODE (-7)        /* compressing, adding samples or finishing the file failed */
#define ORVA_ERR_CREATE_FILE (-8)   /* the output movie file could not be created */
#define ORVA_ERR_CANCELLED (-10)    /* the host's progress callback returned 0 */

/* ---- Constants ---------------------------------------------------------------------------- */

/* The one pixel format, of the decoder's frames and of the encoder's frame buffer alike: three
 * bytes a pixel in the order red, green, blue; rows top first. The decoder's rows follow each other
 * without gaps (stride = width x 3); the encoder's rows are padded to a multiple of 4 bytes. */
#define ORVA_PIXEL_FORMAT_RGB24 1

/* Audio presets: the audioQuality of each of the 11 presets (GetAudioPresetQuality gives the same
 * values in this order) and what it writes: codec, sample rate, channels. The host's PCM is
 * converted to the preset's rate and channels. An audioQuality between two presets takes the
 * nearer one (the lower of two equally near); one 100 or more away from every preset, or a NaN,
 * takes the first. */
#define ORVA_AUDIO_PRESET_COUNT 11
#define ORVA_AUDIO_QDM2_16000_MONO_10K 0.04 /* QDesign Music 2, 16000 Hz mono, 10 kbit/s */
#define ORVA_AUDIO_QDM2_16000_MONO_12K 0.08 /* QDesign Music 2, 16000 Hz mono, 12 kbit/s */
#define ORVA_AUDIO_QDM2_16000_MONO_16K 0.12 /* QDesign Music 2, 16000 Hz mono, 16 kbit/s */
#define ORVA_AUDIO_QDM2_22050_MONO_20K 0.15 /* QDesign Music 2, 22050 Hz mono, 20 kbit/s */
#define ORVA_AUDIO_QDM2_22050_MONO_24K 0.18 /* QDesign Music 2, 22050 Hz mono, 24 kbit/s */
#define ORVA_AUDIO_QDM2_22050_MONO_32K 0.23 /* QDesign Music 2, 22050 Hz mono, 32 kbit/s */
#define ORVA_AUDIO_QDM2_22050_MONO_40K 0.27 /* QDesign Music 2, 22050 Hz mono, 40 kbit/s */
#define ORVA_AUDIO_QDM2_22050_MONO_48K 0.3  /* QDesign Music 2, 22050 Hz mono, 48 kbit/s */
#define ORVA_AUDIO_IMA4_22050_STEREO 0.4    /* IMA 4:1, 22050 Hz stereo, 176.4 kbit/s */
#define ORVA_AUDIO_IMA4_32000_STEREO 0.5    /* IMA 4:1, 32000 Hz stereo, 256 kbit/s */
#define ORVA_AUDIO_IMA4_44100_STEREO 0.8    /* IMA 4:1, 44100 Hz stereo, 352.8 kbit/s */

/* Video quality points: 1001 qualities 0, 0.001, ... 1 (GetVideoQuality). The point nearest to
 * videoQuality fixes the MPEG-4 data rate: width and height rounded up to 16, times the point's
 * bits per pixel (0.04 at 0, 0.2 at 0.5, 0.23 at 0.75, 0.5 at 1, linear between), times the frame
 * rate. */
#define ORVA_VIDEO_QUALITY_COUNT 1001

/* Size estimate modes of EstimateSize and EstimateRunningSize: a safety margin on the video part.
 * Every other value counts as ORVA_ESTIMATE_PLAIN. */
#define ORVA_ESTIMATE_PLAIN 0     /* the data rate's bytes */
#define ORVA_ESTIMATE_MARGIN_4 1  /* 4 % more */
#define ORVA_ESTIMATE_MARGIN_10 2 /* 10 % more */
#define ORVA_ESTIMATE_MARGIN_30 3 /* 30 % more, at a data rate of at least 500000 bit/s */

/* The largest chunk ReadAudio delivers: GetAudioData's byteCount never exceeds it (16 MiB + 64 KiB;
 * chunks are usually far smaller, about a second of sound or less). */
#define ORVA_AUDIO_CHUNK_MAX_BYTES 0x1010000

/* ---- Format records ----------------------------------------------------------------------- */

typedef struct ORVA_VideoFormat {
  int32_t width;                  /* frame width in pixels */
  int32_t height;                 /* frame height in pixels */
  ORVA_ALIGN8 double frameRate;   /* frames per second */
  ORVA_ALIGN8 double pixelAspect; /* 1.0 = square pixels; the encoder accepts only exactly 1.0 */
} ORVA_VideoFormat;

typedef struct ORVA_AudioFormat {
  int32_t sampleRate;    /* sample frames per second */
  int32_t channels;      /* interleaved channels */
  int32_t bitsPerSample; /* the encoder accepts only 16; the decoder always reports 16 */
} ORVA_AudioFormat;

/* What the host wants written. 64 bytes, no filler before any field. Create and EstimateSize
 * accept it only when, tested in this order, video.pixelAspect is exactly 1.0, audio.bitsPerSample
 * is 16, pixelFormat is ORVA_PIXEL_FORMAT_RGB24 and at least one track is enabled (the value tests
 * apply to a disabled track too); Create also refuses sizes, rates and channel counts no movie can
 * hold. Otherwise ORVA_ERR_BAD_PARAMETER. */
typedef struct ORVA_EncodeFormat {
  int32_t audioEnabled;            /* non-zero: write a sound track */
  int32_t videoEnabled;            /* non-zero: write a video track */
  ORVA_VideoFormat video;          /* format of the host's frames */
  int32_t pixelFormat;             /* only ORVA_PIXEL_FORMAT_RGB24 is accepted */
  ORVA_AudioFormat audio;          /* format of the host's PCM */
  ORVA_ALIGN8 double videoQuality; /* matched against the video quality points */
  ORVA_ALIGN8 double audioQuality; /* matched against the audio presets */
} ORVA_EncodeFormat;

/* Bits of ORVA_StreamInfo.streams. */
#define ORVA_STREAM_AUDIO 1 /* the movie has sound that the session delivers */
#define ORVA_STREAM_VIDEO 2 /* the session delivers video (set for every opened movie) */

typedef struct ORVA_StreamInfo {
  int32_t streams;             /* ORVA_STREAM_AUDIO | ORVA_STREAM_VIDEO */
  ORVA_ALIGN8 double duration; /* movie duration in seconds */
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
  /* [after Init] Opens the movie at path for reading, positioned at startSeconds: the first
   * NextVideoFrame gives the first picture that begins at startSeconds or later, the first
   * ReadAudio the sound from startSeconds on. pixelFormat must be ORVA_PIXEL_FORMAT_RGB24.
   * ORVA_OK: *session receives a session that the host ends with its Destroy.
   * ORVA_ERR_NOT_HANDLED: the name does not end in ".mov" or ".qt" (any case); nothing is opened.
   * ORVA_ERR_FAILED: another pixel format, a null session pointer, or the movie cannot be opened
   * (no such file, not a movie, damaged, no codec for its first sound track); *session is not
   * written and nothing stays open. */
  int32_t(ORVA_CALL* Open)(const ORVA_DecoderType* type, ORVA_DecoderSession** session, const ORVA_Char16* path,
                           int32_t pixelFormat, double startSeconds);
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
  /* [any time] Number of audio presets: ORVA_AUDIO_PRESET_COUNT. */
  int32_t(ORVA_CALL* GetAudioPresetCount)(const ORVA_EncoderType* type);
  /* [any time] Quality of audio preset index, 0 to count - 1 (not checked): the ORVA_AUDIO_
   * constants in their order. */
  double(ORVA_CALL* GetAudioPresetQuality)(const ORVA_EncoderType* type, int32_t index);
  /* [any time] Number of video quality points: ORVA_VIDEO_QUALITY_COUNT. */
  int32_t(ORVA_CALL* GetVideoQualityCount)(const ORVA_EncoderType* type);
  /* [any time] Quality of video quality point index, 0 to count - 1 (not checked): index / 1000
   * after the first successful ORVA_Init, 0 for every point before. */
  double(ORVA_CALL* GetVideoQuality)(const ORVA_EncoderType* type, int32_t index);
  /* [any time] Makes the host PCM format acceptable in place: bitsPerSample becomes 16; rate and
   * channels stay. Always ORVA_OK (also for a null format, which is left alone). */
  int32_t(ORVA_CALL* AdjustAudioFormat)(const ORVA_EncoderType* type, ORVA_AudioFormat* format);
  /* [any time] Makes the host frame format acceptable in place: a pixelAspect other than 1.0
   * widens (above 1) or heightens (below 1) the frame, truncated, and becomes 1.0; an odd width or
   * height grows by 1. The frame rate stays. Always ORVA_OK (also for a null format, which is left
   * alone). */
  int32_t(ORVA_CALL* AdjustVideoFormat)(const ORVA_EncoderType* type, ORVA_VideoFormat* format);
  /* [after Init] Estimates the size of the file Create would write for format and a movie of
   * durationSeconds. *size receives the expected bytes: the sound at its preset's rate (for at most
   * as many channels as the host gives), the video at its quality point's data rate with the
   * margin of mode (ORVA_ESTIMATE_), and 10000 bytes of movie structure. *paddedSize, when
   * paddedSize is not null, receives a looser bound: *size + 500000.
   * ORVA_OK, or ORVA_ERR_BAD_PARAMETER when the format is not accepted (see ORVA_EncodeFormat) or
   * size or format is null; then nothing is written. */
  int32_t(ORVA_CALL* EstimateSize)(const ORVA_EncoderType* type, int64_t* size, const ORVA_EncodeFormat* format,
                                   double durationSeconds, int32_t mode, int64_t* paddedSize);
  /* [after Init] Creates the movie file at path for the given format, replacing any file of that
   * name at once. ORVA_OK: *session receives a session that the host ends with its Destroy.
   * ORVA_ERR_NOT_HANDLED: the name does not end in ".mov" or ".qt" (any case).
   * ORVA_ERR_BAD_PARAMETER: the format is not accepted, or session or format is null.
   * ORVA_ERR_FAILED: the path cannot be converted to the system's multibyte encoding.
   * ORVA_ERR_CREATE_FILE: the file cannot be created (a missing folder, no permission, a FIFO).
   * On every failure *session is not written; only ORVA_ERR_CREATE_FILE may have touched a file,
   * and none of them leaves one where there was none. */
  int32_t(ORVA_CALL* Create)(const ORVA_EncoderType* type, ORVA_EncoderSession** session, const ORVA_Char16* path,
                             const ORVA_EncodeFormat* format);
};

/* Decoder session: the host drives it only through these slots. Private state follows the slots
 * in the plug-in's own record. Pictures and sound have positions of their own: stepping one does
 * not move the other; Seek moves both. */
struct ORVA_DecoderSession {
  int32_t version; /* 1 */
  /* [session] Releases everything and frees the record; the session must not be used again. A
   * null session is ignored. */
  void(ORVA_CALL* Destroy)(ORVA_DecoderSession* session);
  /* [session] Copies the stream information: ORVA_STREAM_ bits and the movie's duration.
   * Always ORVA_OK. */
  int32_t(ORVA_CALL* GetStreamInfo)(ORVA_DecoderSession* session, ORVA_StreamInfo* info);
  /* [session] Copies the frame format: the movie box's width and height, pixelAspect 1.0, and
   * frameRate 0.0, since a movie's pictures need not come at one rate: their times come from
   * GetVideoTime, and their count is known only by stepping to the end. Always ORVA_OK. */
  int32_t(ORVA_CALL* GetVideoFormat)(ORVA_DecoderSession* session, ORVA_VideoFormat* format);
  /* [session] Always ORVA_PIXEL_FORMAT_RGB24. */
  int32_t(ORVA_CALL* GetPixelFormat)(ORVA_DecoderSession* session);
  /* [session] Copies 44100 Hz, 0 channels, 16 bits; the delivered channel count is reported by
   * GetAudioDataFormat. Always ORVA_OK. */
  int32_t(ORVA_CALL* GetAudioFormat)(ORVA_DecoderSession* session, ORVA_AudioFormat* format);
  /* [session] Always 0. */
  int32_t(ORVA_CALL* ReservedA)(ORVA_DecoderSession* session);
  /* [session] Always 0. */
  int32_t(ORVA_CALL* ReservedB)(ORVA_DecoderSession* session);
  /* [session] Advances to the next picture and draws it; call it before the first GetVideoFrame.
   * ORVA_OK: the next picture and its time; a sample whose picture cannot be decoded or drawn
   * (damaged, or in a codec that cannot be decoded) keeps the previous picture, with that sample's
   * time. ORVA_ERR_END_OF_STREAM: no picture follows, at once for a movie without video, and in a
   * file cut short at the first sample whose bytes are not in it; the last picture and its time
   * stay, and every later call answers it again until a Seek. */
  int32_t(ORVA_CALL* NextVideoFrame)(ORVA_DecoderSession* session);
  /* [session] Time of the current picture in seconds of movie time (before the first
   * NextVideoFrame: the start position). */
  double(ORVA_CALL* GetVideoTime)(ORVA_DecoderSession* session);
  /* [session] Hands out the current picture: width x height pixels of red, green, blue bytes,
   * rows of *stride = width x 3 bytes without gaps, top row first. The buffer is the session's,
   * the same for its whole life; its content is undefined before the first NextVideoFrame.
   * Always ORVA_OK (with a null pointer, neither is written). */
  int32_t(ORVA_CALL* GetVideoFrame)(ORVA_DecoderSession* session, const uint8_t** pixels, int32_t* stride);
  /* [session] Always 0. */
  int32_t(ORVA_CALL* ReservedC)(ORVA_DecoderSession* session);
  /* [session] Converts the next chunk of sound, of at most ORVA_AUDIO_CHUNK_MAX_BYTES.
   * ORVA_OK: a chunk for GetAudioData and GetAudioTime. ORVA_ERR_NO_STREAM: the movie has no
   * sound the session delivers. ORVA_ERR_END_OF_STREAM: the sound is used up (never past the end
   * of its media, and at the first sound not in the file when the file was cut short).
   * ORVA_ERR_DECODE: converting or reading the sound failed, or a Seek before failed; the chunk
   * before stays. */
  int32_t(ORVA_CALL* ReadAudio)(ORVA_DecoderSession* session);
  /* [session] Start of the chunk last read, in seconds of movie time. */
  double(ORVA_CALL* GetAudioTime)(ORVA_DecoderSession* session);
  /* [session] Hands out the chunk last read: signed 16-bit little-endian PCM at 44100 Hz,
   * channels interleaved (GetAudioDataFormat), *byteCount bytes, a whole number of sample frames;
   * valid until the next ReadAudio or Seek. Always ORVA_OK (with a null pointer, neither is
   * written). */
  int32_t(ORVA_CALL* GetAudioData)(ORVA_DecoderSession* session, const uint8_t** data, int32_t* byteCount);
  /* [session] Always 0. */
  int32_t(ORVA_CALL* ReservedD)(ORVA_DecoderSession* session);
  /* [session] Copies the format of the delivered sound: 44100 Hz, the source's channels, 16 bits.
   * Always ORVA_OK. */
  int32_t(ORVA_CALL* GetAudioDataFormat)(ORVA_DecoderSession* session, ORVA_AudioFormat* format);
  /* [session] Moves sound and pictures to seconds, as Open does with its start position: the next
   * NextVideoFrame gives the first picture that begins at seconds or later (not the one still
   * showing at seconds, unless it begins there), the next ReadAudio the sound from seconds on,
   * readable again after its end. ORVA_OK, or ORVA_ERR_DECODE when the sound cannot be set up
   * again: the picture position then stays, and ReadAudio answers ORVA_ERR_DECODE until a Seek
   * succeeds. */
  int32_t(ORVA_CALL* Seek)(ORVA_DecoderSession* session, double seconds);
};

/* Host callbacks. The first argument is the user value registered with the callback. They are
 * called only from inside Run, on its thread. */

/* Writes the next frame into frame and returns 0; returns any other value when there is no
 * further frame. The buffer holds height rows of stride bytes, top row first; stride is width x 3
 * rounded up to a multiple of 4 (320 -> 960, 321 -> 964), and each row holds width pixels of
 * three bytes in the order red, green, blue (ORVA_PIXEL_FORMAT_RGB24), then padding that is not
 * part of the picture. The same buffer and stride come for every frame; what the host wrote there
 * before is overwritten. [inside Run] */
typedef int32_t(ORVA_CALL* ORVA_FrameSourceProc)(void* user, ORVA_EncoderSession* session, uint8_t* frame,
                                                 int32_t stride);
/* Writes up to capacity bytes of signed 16-bit host-endian PCM at the host's rate, channels
 * interleaved, into buffer, stores the count in *bytesWritten and returns 0. A count of 0, or a
 * non-zero result, ends the sound. [inside Run] */
typedef int32_t(ORVA_CALL* ORVA_AudioSourceProc)(void* user, ORVA_EncoderSession* session, void* buffer,
                                                 int32_t capacity, int32_t* bytesWritten);
/* Called after every frame and every block of sound added; returns 0 to cancel the run (Run then
 * answers ORVA_ERR_CANCELLED). It may call GetProgress and EstimateRunningSize on session.
 * [inside Run] */
typedef int32_t(ORVA_CALL* ORVA_ProgressProc)(void* user, ORVA_EncoderSession* session);

/* Encoder session: the host drives it only through these slots. */
struct ORVA_EncoderSession {
  int32_t version; /* 1 */
  /* [session] Copies the host PCM format given at Create (all 0 without sound). Always ORVA_OK. */
  int32_t(ORVA_CALL* GetAudioFormat)(ORVA_EncoderSession* session, ORVA_AudioFormat* format);
  /* [session] Copies the host frame format given at Create (all 0 without video). Always
   * ORVA_OK. */
  int32_t(ORVA_CALL* GetVideoFormat)(ORVA_EncoderSession* session, ORVA_VideoFormat* format);
  /* [session] Always 1 (the descriptors' function). */
  ORVA_QueryValueBProc QueryValueB;
  /* [session, before Run] Registers the sound source, replacing any earlier one. Needed when the
   * session writes sound. Inside Run (from a callback) it changes nothing. Always ORVA_OK. */
  int32_t(ORVA_CALL* SetAudioSource)(ORVA_EncoderSession* session, ORVA_AudioSourceProc proc, void* user);
  /* [session, before Run] Registers the frame source, replacing any earlier one. Needed when the
   * session writes video. Inside Run (from a callback) it changes nothing. Always ORVA_OK. */
  int32_t(ORVA_CALL* SetFrameSource)(ORVA_EncoderSession* session, ORVA_FrameSourceProc proc, void* user);
  /* [session, before Run] Registers the progress callback; null switches reports off. Always
   * ORVA_OK. */
  int32_t(ORVA_CALL* SetProgressCallback)(ORVA_EncoderSession* session, ORVA_ProgressProc proc, void* user);
  /* [session] Writes the whole movie, calling the callbacks: the video pass, then the sound pass,
   * then the movie is added to the file and the file closed. Called once.
   * ORVA_OK: the file is complete. ORVA_ERR_FAILED: a track could not be set up, or a source the
   * session needs is not registered. ORVA_ERR_ENCODE: compressing, adding samples or finishing the
   * file failed. ORVA_ERR_CANCELLED: the progress callback returned 0. After a failure the file
   * stays incomplete on disk until the host removes it. */
  int32_t(ORVA_CALL* Run)(ORVA_EncoderSession* session);
  /* [inside Run, or after it] *progress receives the share done, for a movie of durationSeconds
   * that the host gives (the plug-in does not know how many frames will come): frames written
   * over frame rate x durationSeconds, times 0.95, during the video pass; 0.95 plus 0.05 x the
   * share of the sound taken during the sound pass. Not clamped: durationSeconds too short gives
   * more than 1. Always ORVA_OK. */
  int32_t(ORVA_CALL* GetProgress)(ORVA_EncoderSession* session, double* progress, double durationSeconds);
  /* [inside Run, or after it] *size receives the expected size of the file in bytes for a movie of
   * durationSeconds: the video bytes written, the rest of the video at the session's data rate with
   * the margin of mode (ORVA_ESTIMATE_), the sound at its preset's rate, and 10000 bytes of movie
   * structure. Always ORVA_OK. */
  int32_t(ORVA_CALL* EstimateRunningSize)(ORVA_EncoderSession* session, int64_t* size, double durationSeconds,
                                          int32_t mode);
  /* [session] Releases everything and frees the record, whatever the state of the run; the
   * output file stays on disk. Inside Run (from a callback) it frees nothing and comes back at
   * once: the session is destroyed by a Destroy after Run returned. A null session is ignored. */
  void(ORVA_CALL* Destroy)(ORVA_EncoderSession* session);
};

/* ---- Exports ------------------------------------------------------------------------------ */

/* Starts the media platform and checks it can do the job. ORVA_OK or ORVA_ERR_FAILED (then
 * everything it started is stopped again). Calls nest: pair each success with one ORVA_Deinit.
 * Any thread, but not while a session is in use. */
ORVA_EXPORT int32_t ORVA_CALL ORVA_Init(void);
/* Stops the media platform. Always ORVA_OK. Sessions are destroyed before. */
ORVA_EXPORT int32_t ORVA_CALL ORVA_Deinit(void);
/* [any time] Always 1. */
ORVA_EXPORT int32_t ORVA_CALL ORVA_GetDecoderTypeCount(void);
/* [any time] *type receives the decoder descriptor for index 0 (ORVA_OK); any other index, or a
 * null type, gives ORVA_ERR_BAD_PARAMETER and writes nothing. */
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
