#!/usr/bin/env bash
# examples/host.c as a host author builds it against the installed files: with pkg-config, and with
# find_package(orva) in a CMake project of its own; run on movies made by ffmpeg, and what it wrote
# read back by ffprobe and by the installed tool.
#   example_host.sh PREFIX SOURCE WORK FIXTURES LIBDIR
set -eu
prefix=$1 source=$2 work=$3 fixtures=$4 libdir=$5
rm -rf "$work"
mkdir -p "$work"
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror -o "$work/host" "$source/examples/host.c" $(pkg-config --cflags --libs orva)
plugin=$(pkg-config --variable=plugin orva)

probe() {  # one line per stream: type, codec, size or rate and channels, frame count
  ffprobe -v error -show_entries stream=codec_type,codec_name,width,height,sample_rate,channels,nb_frames \
    -of compact=p=0:nk=1 "$1"
}
expect() {  # expect MOVIE WANTED: what ffprobe reads in MOVIE is WANTED
  local got; got=$(probe "$1")
  if [ "$got" != "$2" ]; then
    echo "ffprobe read in $(basename "$1"):"; echo "$got"; echo "expected:"; echo "$2"; exit 1
  fi
}

# Pictures and sound (B-frames, AAC at 48 kHz), an odd picture size, sound without pictures. The
# host writes 10 frames of the first picture and at most one second of sound in IMA 4:1, which is
# 44.1 kHz stereo at audio quality 0.8 whatever the input's channels.
"$work/host" "$plugin" "$fixtures/av_h264_bframes_aac.mov" "$work/h264_aac.mov" > "$work/h264_aac.log"
grep -q "read .*: 640x360, 50 pictures, 2.00 s, 2 sound channels" "$work/h264_aac.log" || { cat "$work/h264_aac.log"; exit 1; }
expect "$work/h264_aac.mov" "mpeg4|video|640|360|10
adpcm_ima_qt|audio|44100|2|44160"
"$work/host" "$plugin" "$fixtures/odd_width5.mov" "$work/odd.mov" > "$work/odd.log"
expect "$work/odd.mov" "mpeg4|video|6|8|10"
"$work/host" "$plugin" "$fixtures/sound_only_s16le.mov" "$work/sound.mov" > "$work/sound.log"
expect "$work/sound.mov" "adpcm_ima_qt|audio|44100|2|44160"

# The picture written is the input's first one: the last frame written against the input's first.
psnr=$(ffmpeg -nostdin -hide_banner -i "$work/h264_aac.mov" -i "$fixtures/av_h264_bframes_aac.mov" \
  -lavfi "[0:v]trim=start_frame=9,setpts=PTS-STARTPTS[a];[1:v]trim=end_frame=1[b];[a][b]psnr" -f null - 2>&1 |
  sed -n 's/.*PSNR.* average:\([0-9.]*\).*/\1/p')
awk -v p="$psnr" 'BEGIN { exit !(p > 30) }' || { echo "first picture written again at PSNR '$psnr' dB"; exit 1; }

# The installed tool reads what the host wrote.
info=$("$prefix/bin/orva" info "$work/h264_aac.mov")
grep -q "640 x 360" <<< "$info" || { echo "orva info said: $info"; exit 1; }

# The same host from a CMake project: find_package(orva) gives the header and the plug-in's path.
mkdir -p "$work/cmake-host"
cat > "$work/cmake-host/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(host C)
find_package(orva 1.0 REQUIRED)
add_executable(host $source/examples/host.c)
target_link_libraries(host PRIVATE orva::headers)
file(GENERATE OUTPUT plugin.txt CONTENT "\$<TARGET_FILE:orva::quicktime>")
CMAKE
cmake -S "$work/cmake-host" -B "$work/cmake-host/build" -DCMAKE_PREFIX_PATH="$prefix" > "$work/cmake-host.log" 2>&1 \
  && cmake --build "$work/cmake-host/build" >> "$work/cmake-host.log" 2>&1 || { cat "$work/cmake-host.log"; exit 1; }
[ "$(cat "$work/cmake-host/build/plugin.txt")" = "$plugin" ] || { echo "orva::quicktime is $(cat "$work/cmake-host/build/plugin.txt")"; exit 1; }
"$work/cmake-host/build/host" "$plugin" "$fixtures/av_qtrle_ima4.mov" "$work/qtrle.mov" > "$work/qtrle.log"
expect "$work/qtrle.mov" "mpeg4|video|320|240|10
adpcm_ima_qt|audio|44100|2|44160"
echo "examples/host.c built with pkg-config and with find_package(orva); four movies written and read back"
