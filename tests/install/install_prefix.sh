#!/usr/bin/env bash
# `cmake --install` into a fresh prefix: the files hosts need are where they look for them, the
# installed plug-in exports only its six entry points, no static layer is installed, and the
# installed tool finds the installed plug-in (nothing lies next to it in bin/).
#   install_prefix.sh BUILD PREFIX SOURCE
set -eu
build=$1 prefix=$2 source=$3
rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
cmake --install "$build" --prefix "$prefix" > "$prefix.log"

expected="bin/orva
include/orva.h
lib/cmake/orva/orvaConfig.cmake
lib/cmake/orva/orvaConfigVersion.cmake
lib/orva/orva_quicktime.so
lib/pkgconfig/orva.pc
lib/python3/dist-packages/orva/__init__.py
lib/python3/dist-packages/orva/_installed.py
lib/python3/dist-packages/orva/_interface.py"
# The exported targets' files are named by CMake (one per build type); only their presence counts.
actual=$(cd "$prefix" && find . -type f | sed 's|^\./||' | grep -v '^lib/cmake/orva/orvaTargets' | sort)
if [ "$actual" != "$expected" ]; then
  echo "installed files differ from the expected layout:"; diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
ls "$prefix"/lib/cmake/orva/orvaTargets.cmake > /dev/null
cmp "$source/include/orva.h" "$prefix/include/orva.h"
"$source/tests/header/check_exports.sh" "$prefix/lib/orva/orva_quicktime.so"

# pkg-config answers with the prefix the install was given.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
[ "$(pkg-config --variable=plugindir orva)" = "$prefix/lib/orva" ] || { echo "plugindir: $(pkg-config --variable=plugindir orva)"; exit 1; }
[ "$(pkg-config --variable=plugin orva)" = "$prefix/lib/orva/orva_quicktime.so" ]
[ "$(echo $(pkg-config --cflags orva))" = "-I$prefix/include" ] || { echo "cflags: $(pkg-config --cflags orva)"; exit 1; }

# The installed tool, run from elsewhere, loads the installed plug-in.
types=$(cd / && "$prefix/bin/orva" types)
grep -q "QuickTime MPEG-4 Encoder" <<< "$types" || { echo "orva types said: $types"; exit 1; }
echo "installed into $prefix: $(echo $actual | wc -w) files"
