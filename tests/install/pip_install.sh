#!/usr/bin/env bash
# `pip install ./python` into a fresh virtual environment, as a user does, and the binding's tests
# run with that environment's Python on the package pip installed. No package index is reached:
# the build uses the system's setuptools and wheel (--no-build-isolation) and numpy and pytest
# come from the system's packages (--system-site-packages).
#   pip_install.sh PYTHON SOURCE WORK
set -eu
python=$1 source=$2 work=$3
"$python" -c "import ensurepip, setuptools, wheel" 2> /dev/null \
  || { echo "skipped: $python lacks venv, setuptools or wheel (python3-venv, python3-setuptools, python3-wheel)"; exit 77; }
rm -rf "$work"
mkdir -p "$work"
"$python" -m venv --system-site-packages "$work/env"
# pip builds in the folder it is given: a copy keeps the source tree clean.
cp -r "$source/python" "$work/python"
"$work/env/bin/pip" install --no-build-isolation --no-index --no-cache-dir "$work/python" > "$work/pip.log" 2>&1 \
  || { cat "$work/pip.log"; exit 1; }
version=$(sed -n 's/^__version__ = "\(.*\)"$/\1/p' "$source/python/orva/_version.py")
[ "$("$work/env/bin/pip" show orva | sed -n 's/^Version: //p')" = "$version" ] || { "$work/env/bin/pip" show orva; exit 1; }
# The environment's own copy is the one imported, with its type information.
location=$(cd / && "$work/env/bin/python" -c "import orva, os; print(os.path.dirname(orva.__file__))")
case "$location" in "$work/env/"*) ;; *) echo "orva imported from $location"; exit 1 ;; esac
[ -f "$location/py.typed" ] || { echo "no py.typed in $location"; exit 1; }
rm -rf "$work/python"
cd "$work" && "$work/env/bin/python" -m pytest -q -p no:cacheprovider "$source/tests/install/test_binding.py"
