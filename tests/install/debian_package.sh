#!/usr/bin/env bash
# The Debian package CPack makes: lintian finds no error and no warning in it, its dependencies
# (dpkg-shlibdeps) are the runtime packages of the libraries we link, it holds the installed
# layout under /usr (multiarch folders, the plug-in's included) and nothing static, and it
# installs with dpkg, works (the tool, pkg-config, the Python binding) and removes cleanly.
# Installing into the system needs root: otherwise that part is skipped (exit 77) after the
# package is checked, and it never replaces or leaves behind an installed package.
#   debian_package.sh BUILD WORK FIXTURES PLUGINDIR LIBDIR
set -eu
build=$1 work=$2 fixtures=$3 plugindir=/usr/$4 libdir=/usr/$5
skip() { echo "skipped: $*"; exit 77; }
for tool in dpkg dpkg-deb dpkg-shlibdeps lintian; do
  command -v "$tool" > /dev/null || skip "no $tool on this machine (scripts/setup installs it)"
done
rm -rf "$work"
mkdir -p "$work"
(cd "$build" && cpack -G DEB -B "$work" > "$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/orva_*.deb)

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for package in libavcodec59 libswscale6 libswresample4 zlib1g; do
  grep -Eq "(^|, )$package( |,|$)" <<< "$depends" || { echo "$package is not among the dependencies"; exit 1; }
done
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in ".$plugindir/orva_quicktime.so" ./usr/bin/orva ./usr/include/orva.h ".$libdir/pkgconfig/orva.pc" \
    ".$libdir/cmake/orva/orvaConfig.cmake" ./usr/lib/python3/dist-packages/orva/__init__.py \
    ./usr/share/man/man1/orva.1.gz ./usr/share/doc/orva/copyright ./usr/share/doc/orva/changelog.gz; do
  grep -qx "$file" <<< "$contents" || { echo "the package lacks $file"; exit 1; }
done
if grep -q '\.a$' <<< "$contents"; then echo "the package holds static libraries"; exit 1; fi
dpkg-deb -f "$deb" Maintainer | grep -Eq '^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$' || { echo "Maintainer: $(dpkg-deb -f "$deb" Maintainer)"; exit 1; }
# Every tag lintian gives, errors and warnings fail (informational ones are shown).
lintian --fail-on error,warning --info "$deb" > "$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; exit 1; }
grep -v "^running with root privileges" "$work/lintian.log" || true
echo "lintian: no error, no warning"

[ "$(id -u)" -eq 0 ] || skip "installing a Debian package needs root (CI runs as root); the package itself passed"
if dpkg-query -W -f='${Status}' orva 2>/dev/null | grep -q "install ok installed"; then
  skip "a package orva is installed already; it is left alone"
fi

trap 'dpkg --purge orva > /dev/null 2>&1 || true' EXIT
dpkg -i "$deb" > "$work/dpkg-install.log" 2>&1 || { cat "$work/dpkg-install.log"; exit 1; }
# Stripped by CPack, the plug-in still exports its six entry points and nothing else.
"$(dirname "$0")/../header/check_exports.sh" "$plugindir/orva_quicktime.so"
info=$(cd / && orva info "$fixtures/av_h264_bframes_aac.mov")
grep -q "640 x 360" <<< "$info" || { echo "the installed orva said: $info"; exit 1; }
(cd / && orva convert "$fixtures/av_qtrle_ima4.mov" "$work/converted.mov" > /dev/null)
ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$work/converted.mov" | tr '\n' ' ' | grep -q "mpeg4 adpcm_ima_qt" \
  || { echo "what the installed orva wrote:"; ffprobe -v error -show_streams "$work/converted.mov"; exit 1; }
[ "$(pkg-config --variable=plugindir orva)" = "$plugindir" ] || { echo "plugindir: $(pkg-config --variable=plugindir orva)"; exit 1; }
if command -v man > /dev/null; then
  [ "$(man -w orva)" = /usr/share/man/man1/orva.1.gz ] || { echo "man -w orva: $(man -w orva)"; exit 1; }
fi
if [ -x /usr/bin/python3 ] && /usr/bin/python3 -c "import numpy" 2> /dev/null; then
  (cd / && env -u ORVA_PLUGIN -u PYTHONPATH PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c "
import orva, sys
with orva.Movie(sys.argv[1]) as movie:
    assert sum(1 for _ in movie.frames()) == 50 and movie.info.channels == 2
print('python3: orva reads', orva.plugin_path())" "$fixtures/av_qtrle_ima4.mov")
fi

dpkg -r orva > "$work/dpkg-remove.log" 2>&1 || { cat "$work/dpkg-remove.log"; exit 1; }
if dpkg-query -W -f='${Status}' orva 2>/dev/null | grep -q "install ok installed"; then echo "orva is still installed"; exit 1; fi
# Removed, the package leaves only dpkg's record of it; purging clears that too.
dpkg --purge orva >> "$work/dpkg-remove.log" 2>&1 || { cat "$work/dpkg-remove.log"; exit 1; }
trap - EXIT
for file in /usr/bin/orva "$plugindir" /usr/include/orva.h "$libdir/pkgconfig/orva.pc" /usr/lib/python3/dist-packages/orva \
    /usr/share/man/man1/orva.1.gz /usr/share/doc/orva; do
  [ ! -e "$file" ] || { echo "$file is left after removing the package"; exit 1; }
done
echo "$(basename "$deb"): installed, used and removed"
