#!/usr/bin/env bash
# The plug-in's dynamic symbol table defines exactly the six ORVA_ entry points.
set -eu
plugin=$1
expected=$(printf '%s\n' ORVA_Deinit ORVA_GetDecoderType ORVA_GetDecoderTypeCount ORVA_GetEncoderType ORVA_GetEncoderTypeCount ORVA_Init)
actual=$(nm -D --defined-only "$plugin" | awk '{print $3}' | sort)
if [ "$actual" != "$expected" ]; then
  echo "unexpected exports of $plugin:"; diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
echo "exports: $(echo $actual)"
