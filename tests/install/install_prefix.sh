#!/usr/bin/env bash
# `cmake --install` into a fresh prefix: the files hosts need are where they look for them, the
# installed plug-in exports only its six entry points, no static layer is installed, and the
# installed tool finds the installed plug-in (nothing lies next to it in bin/).
#   install_prefix.sh BUILD PREFIX SOURCE LIBDIR
set -eu
build=$1 prefix=$2 source=$3 libdir=$4
rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
cmake --install "$build" --prefix "$prefix" > "$prefix.log"

expected=$(sort <<EOF
bin/orva
include/orva.h
$libdir/cmake/orva/orvaConfig.cmake
$libdir/cmake/orva/orvaConfigVersion.cmake
$libdir/orva/orva_quicktime.so
$libdir/pkgconfig/orva.pc
lib/python3/dist-packages/orva/__init__.py
lib/python3/dist-packages/orva/_codec_names.py
lib/python3/dist-packages/orva/_installed.py
lib/python3/dist-packages/orva/_interface.py
lib/python3/dist-packages/orva/_movie_file.py
lib/python3/dist-packages/orva/_version.py
lib/python3/dist-packages/orva/py.typed
share/doc/orva/CHANGELOG.md
share/doc/orva/changelog.gz
share/doc/orva/copyright
share/man/man1/orva.1.gz
EOF
)
# The exported targets' files are named by CMake (one per build type); only their presence counts.
actual=$(cd "$prefix" && find . -type f | sed 's|^\./||' | grep -v "^$libdir/cmake/orva/orvaTargets" | sort)
if [ "$actual" != "$expected" ]; then
  echo "installed files differ from the expected layout:"; diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
ls "$prefix/$libdir/cmake/orva/orvaTargets.cmake" > /dev/null
cmp "$source/include/orva.h" "$prefix/include/orva.h"
"$source/tests/header/check_exports.sh" "$prefix/$libdir/orva/orva_quicktime.so"

# pkg-config answers with the prefix the install was given.
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
[ "$(pkg-config --variable=plugindir orva)" = "$prefix/$libdir/orva" ] || { echo "plugindir: $(pkg-config --variable=plugindir orva)"; exit 1; }
[ "$(pkg-config --variable=plugin orva)" = "$prefix/$libdir/orva/orva_quicktime.so" ]
[ "$(echo $(pkg-config --cflags orva))" = "-I$prefix/include" ] || { echo "cflags: $(pkg-config --cflags orva)"; exit 1; }

# The installed tool, run from elsewhere, loads the installed plug-in.
types=$(cd / && "$prefix/bin/orva" types)
grep -q "QuickTime MPEG-4 Encoder" <<< "$types" || { echo "orva types said: $types"; exit 1; }
# One version everywhere: the tool, pkg-config, the CMake package and the Python package.
version=$(sed -n 's/^__version__ = "\(.*\)"$/\1/p' "$source/python/orva/_version.py")
[ "$("$prefix/bin/orva" --version | head -n 1)" = "orva $version" ] || { echo "orva --version: $("$prefix/bin/orva" --version)"; exit 1; }
[ "$(pkg-config --modversion orva)" = "$version" ] || { echo "orva.pc: $(pkg-config --modversion orva)"; exit 1; }
grep -q "set(PACKAGE_VERSION \"$version\")" "$prefix/$libdir/cmake/orva/orvaConfigVersion.cmake"
cmp "$source/python/orva/_version.py" "$prefix/lib/python3/dist-packages/orva/_version.py"
echo "installed into $prefix: $(echo $actual | wc -w) files"
