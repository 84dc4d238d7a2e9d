#!/usr/bin/env bash
# The README's C host, exactly as printed: its C block and the shell block after it are taken
# from the README's "## A C host" section, built and run against the installed files, and what it
# prints is the line the README says it prints.
#   readme_host.sh PREFIX SOURCE WORK LIBDIR
set -eu
prefix=$1 source=$2 work=$3 libdir=$4
rm -rf "$work"
mkdir -p "$work"
section=$(sed -n '/^## A C host$/,/^## /p' "$source/README.md")
block() {  # block LANGUAGE: the first fenced block of that language in the section
  awk -v fence="\`\`\`$1" '$0 == fence { inside = 1; next } inside && $0 == "```" { exit } inside { print }' <<< "$section"
}
block c > "$work/estimate.c"
block sh > "$work/commands.sh"
[ -s "$work/estimate.c" ] && [ -s "$work/commands.sh" ] || { echo "no C or shell block in the README's C host section"; exit 1; }
expected=$(sed -n 's/^it prints `\(.*\)`\..*$/\1/p' <<< "$section")
[ -n "$expected" ] || { echo "the README does not say what the snippet prints"; exit 1; }
output=$(cd "$work" && PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" bash -eu commands.sh)
if [ "$output" != "$expected" ]; then
  echo "the README's snippet printed: $output"; echo "the README says: $expected"; exit 1
fi
echo "the README's C host built and printed: $output"
