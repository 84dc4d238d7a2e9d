/* Plays a movie through libxine, as xine-based players do: xine's own demuxers, its decoders,
 * no picture output and its file sound output, which writes what it plays to a WAV file.
 *
 * Usage: xine_play MOVIE WAV [SECONDS]
 * Plays to the end (or for SECONDS), then prints the demuxer and whether xine handles the sound
 * and the pictures. Exit status 0 when it played; a crash ends it by its signal. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <xine.h>

enum { kPollMicroseconds = 20000, kDrainMicroseconds = 1500000 };

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: xine_play MOVIE WAV [SECONDS]\n");
    return 2;
  }
  const double seconds = argc > 3 ? atof(argv[3]) : 0;
  setenv("XINE_WAVE_OUTPUT", argv[2], 1);
  xine_t* xine = xine_new();
  xine_init(xine);
  xine_audio_port_t* sound = xine_open_audio_driver(xine, "file", NULL);
  xine_video_port_t* pictures = xine_open_video_driver(xine, "none", XINE_VISUAL_TYPE_NONE, NULL);
  if (sound == NULL || pictures == NULL) {
    fprintf(stderr, "xine_play: no file sound output or no null picture output\n");
    return 3;
  }
  xine_stream_t* stream = xine_stream_new(xine, sound, pictures);
  xine_event_queue_t* events = xine_event_new_queue(stream);
  if (!xine_open(stream, argv[1])) {
    fprintf(stderr, "xine_play: the movie does not open (xine error %d)\n", xine_get_error(stream));
    return 4;
  }
  const char* demuxer = xine_get_meta_info(stream, XINE_META_INFO_SYSTEMLAYER);
  printf("demuxer %s, sound %d handled %d, pictures %d handled %d\n", demuxer ? demuxer : "?",
         xine_get_stream_info(stream, XINE_STREAM_INFO_HAS_AUDIO),
         xine_get_stream_info(stream, XINE_STREAM_INFO_AUDIO_HANDLED),
         xine_get_stream_info(stream, XINE_STREAM_INFO_HAS_VIDEO),
         xine_get_stream_info(stream, XINE_STREAM_INFO_VIDEO_HANDLED));
  xine_play(stream, 0, 0);
  /* xine plays in real time; the caller bounds the whole run. */
  for (long waited = 0; seconds <= 0 || waited * kPollMicroseconds < seconds * 1e6; ++waited) {
    xine_event_t* event = xine_event_get(events);
    int finished = 0;
    if (event != NULL) {
      finished = event->type == XINE_EVENT_UI_PLAYBACK_FINISHED;
      xine_event_free(event);
    }
    if (finished) {
      /* xine says the stream is finished once its decoders are; its sound output still holds
       * what it has not played yet. */
      usleep(kDrainMicroseconds);
      break;
    }
    usleep(kPollMicroseconds);
  }
  xine_close(stream);
  xine_event_dispose_queue(events);
  xine_dispose(stream);
  xine_close_audio_driver(xine, sound);
  xine_close_video_driver(xine, pictures);
  xine_exit(xine);
  return 0;
}
