#!/usr/bin/env bash
# Makes the decoder fuzzer's seed movies with the ffmpeg tool into the folder given: tiny movies
# (16x16 to 128x96 pixels, a few pictures, a third of a second of 8 kHz sound) for each picture codec and
# sound format the decoder reads, with edit lists that start a track late. Bit-exact output, so the
# same ffmpeg makes the same bytes. fuzz/seeds holds the ones it made (each under 20 KB).
set -eu
out=$1
mkdir -p "$out"

seed() {
  local name=$1; shift
  if ! ffmpeg -nostdin -hide_banner -loglevel error -y "$@" -fflags +bitexact -map_metadata -1 \
      -f mov "$out/$name.part"; then
    echo "could not make $name" >&2; rm -f "$out/$name.part"; return 1
  fi
  mv "$out/$name.part" "$out/$name"
}

pictures() { echo "-f lavfi -i testsrc2=size=${1:-16x16}:rate=5:duration=0.6"; }
SOUND="-f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.3"
STEREO="-f lavfi -i sine=frequency=440:sample_rate=11025:duration=0.3,pan=stereo|c0=c0|c1=0.5*c0"

# Picture codecs, each with one sound format beside it.
seed ffmpeg_mpeg4_ulaw.mov $(pictures) $SOUND -c:v mpeg4 -g 2 -c:a pcm_mulaw
seed ffmpeg_h264_aac.mov $(pictures 32x16) $STEREO -c:v libx264 -preset ultrafast -bf 2 -g 3 \
  -pix_fmt yuv420p -c:a aac -b:a 24k
seed ffmpeg_hevc_alac.mov $(pictures) $SOUND -c:v libx265 -preset ultrafast -x265-params log-level=none \
  -tag:v hvc1 -pix_fmt yuv420p -c:a alac
seed ffmpeg_mjpeg_u8.mov $(pictures) $SOUND -c:v mjpeg -q:v 8 -c:a pcm_u8
seed ffmpeg_png_s24le.mov $(pictures) $SOUND -c:v png -c:a pcm_s24le
seed ffmpeg_qtrle_argb_s8.mov $(pictures) $SOUND -c:v qtrle -pix_fmt argb -c:a pcm_s8
seed ffmpeg_rawvideo_f32be.mov $(pictures) $SOUND -c:v rawvideo -pix_fmt rgb24 -c:a pcm_f32be
seed ffmpeg_2vuy_f64le.mov $(pictures) -f lavfi -i sine=frequency=440:sample_rate=4000:duration=0.3 -c:v rawvideo -pix_fmt uyvy422 -c:a pcm_f64le
seed ffmpeg_cinepak_s32be.mov $(pictures) $SOUND -c:v cinepak -c:a pcm_s32be
seed ffmpeg_svq1_alaw.mov $(pictures) $SOUND -c:v svq1 -pix_fmt yuv410p -c:a pcm_alaw
seed ffmpeg_smc_s16le.mov $(pictures) $SOUND -c:v smc -pix_fmt pal8 -c:a pcm_s16le
seed ffmpeg_rpza_ima4.mov $(pictures) $STEREO -c:v rpza -c:a adpcm_ima_qt
seed ffmpeg_prores_mp3.mov $(pictures) -f lavfi -i sine=frequency=440:sample_rate=22050:duration=0.5 \
  -c:v prores_ks -profile:v 0 -c:a libmp3lame -b:a 32k
seed ffmpeg_ffv1_s16be.mov $(pictures) $SOUND -c:v ffv1 -c:a pcm_s16be
seed ffmpeg_utvideo.mov $(pictures) -c:v utvideo
seed ffmpeg_v210.mov $(pictures) -c:v v210
seed ffmpeg_r210.mov $(pictures) -c:v r210
seed ffmpeg_tiff.mov $(pictures) -c:v tiff
seed ffmpeg_targa.mov $(pictures) -c:v targa
seed ffmpeg_h263.mov $(pictures 128x96) -c:v h263 -q:v 20
seed ffmpeg_mpeg2video.mov $(pictures) -c:v mpeg2video -bf 1 -g 3
seed ffmpeg_gif.mov $(pictures) -c:v gif
seed ffmpeg_gsm.mov $SOUND -c:a libgsm

# Tracks placed by edit lists: video that starts late, sound that starts late, two sound tracks.
# (an input's offset holds only for a file input: the late video comes from a seed made above)
seed ffmpeg_late_video.mov -itsoffset 0.4 -i "$out/ffmpeg_mpeg4_ulaw.mov" -i "$out/ffmpeg_smc_s16le.mov" \
  -map 0:v -map 1:a -c copy
seed ffmpeg_late_sound.mov $(pictures) -itsoffset 0.3 $SOUND -c:v png -c:a adpcm_ima_qt
seed ffmpeg_two_sound_tracks.mov $(pictures) $SOUND -f lavfi -i sine=frequency=880:sample_rate=8000:duration=0.3 \
  -map 0:v -map 1:a -map 2:a -c:v qtrle -c:a pcm_s16be

# Fragmented movies: an empty movie atom and fragments (offsets from the fragment atom in one),
# the first fragment in the movie atom, a fragment per frame.
seed ffmpeg_fragmented_h264_aac.mov $(pictures 32x16) $STEREO -c:v libx264 -preset ultrafast -bf 2 -g 3 \
  -pix_fmt yuv420p -c:a aac -b:a 24k -movflags frag_keyframe+empty_moov
seed ffmpeg_fragmented_mpeg4_s16le.mov $(pictures) $SOUND -c:v mpeg4 -g 2 -c:a pcm_s16le \
  -movflags frag_keyframe+empty_moov+default_base_moof
seed ffmpeg_fragmented_first_in_moov.mov $(pictures) $SOUND -c:v mpeg4 -g 2 -c:a pcm_mulaw -movflags frag_keyframe
seed ffmpeg_fragmented_every_frame.mov $(pictures) $SOUND -c:v mjpeg -q:v 8 -c:a pcm_s16be \
  -movflags frag_every_frame+empty_moov
# Sound formats of broadcast and disc movies (AMR has no encoder here).
seed ffmpeg_ac3.mov $STEREO -c:a ac3 -b:a 64k
seed ffmpeg_eac3.mov $STEREO -c:a eac3 -b:a 64k
seed ffmpeg_mp2.mov $STEREO -c:a mp2 -b:a 64k
# Packed B-frames: libxvid packs them when it writes no global header (AVI), remuxed.
ffmpeg -nostdin -hide_banner -loglevel error -y $(pictures 32x32) -c:v libxvid -bf 2 -g 6 -f avi "$out/packed.avi.part"
seed ffmpeg_packed_bframes.mov -i "$out/packed.avi.part" -c copy -tag:v mp4v
rm -f "$out/packed.avi.part"
