#!/usr/bin/env bash
# Compiles include/orva.h alone, as C and as C++, for every target whose layout it asserts:
# 64-bit Linux, 32-bit Linux (-m32) and 32-bit Windows (the i686 mingw-w64 compilers).
# A layout assert that fails stops the compile, so a passing run proves the offsets hold.
set -eu
include_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#include "orva.h"\nint orva_header_check;\n' > "$work/check.c"
cp "$work/check.c" "$work/check.cpp"
status=0
compile() {
  local label=$1; shift
  if "$@" -fsyntax-only -I"$include_dir" 2> "$work/err"; then
    echo "ok   $label"
  else
    echo "FAIL $label"; cat "$work/err"; status=1
  fi
}
for std in c99 c11; do
  compile "gcc -m64 -std=$std" gcc -m64 -std=$std -Wall -Wextra -Wpedantic -Werror "$work/check.c"
  compile "gcc -m32 -std=$std" gcc -m32 -std=$std -Wall -Wextra -Wpedantic -Werror "$work/check.c"
  compile "mingw i686 -std=$std" i686-w64-mingw32-gcc -std=$std -Wall -Wextra -Wpedantic -Werror "$work/check.c"
done
for std in c++11 c++20; do
  compile "g++ -m64 -std=$std" g++ -m64 -std=$std -Wall -Wextra -Wpedantic -Werror "$work/check.cpp"
  compile "g++ -m32 -std=$std" g++ -m32 -std=$std -Wall -Wextra -Wpedantic -Werror "$work/check.cpp"
  compile "mingw i686 -std=$std" i686-w64-mingw32-g++ -std=$std -Wall -Wextra -Wpedantic -Werror "$work/check.cpp"
done
exit $status
