#!/usr/bin/env bash
# The manual page orva(1) of the build tree says everything the tool's --help says: for the tool
# and for each command its summary, usage, every option and argument with its description, and
# every paragraph, as man renders the page.
#   manual_page.sh TOOL PAGE
set -eu
tool=$1 page=$2
command -v man > /dev/null || { echo "skipped: no man on this machine"; exit 77; }
# The rendered page as one line of words: line breaks and runs of blanks are one space.
rendered=$(MANWIDTH=2000 man --warnings -E UTF-8 -l "$page" 2> "$page.warnings" | col -b | tr -s ' \n\t' '   ')
if [ -s "$page.warnings" ]; then echo "man warns about $page:"; cat "$page.warnings"; exit 1; fi
missing=0
expect() {  # expect TEXT WHERE: TEXT (blanks squeezed) is in the rendered page
  local text
  text=$(tr -s ' ' <<< "$1" | sed 's/^ //; s/ $//')
  [ -n "$text" ] || return 0
  if ! grep -qF -- "$text" <<< "$rendered"; then
    echo "not in the manual page ($2): $text"
    missing=$((missing + 1))
  fi
}
check_help() {  # check_help [COMMAND]: every piece of that help text is in the page
  local where="orva${1:+ $1} --help" line
  local first=1
  while IFS= read -r line; do
    # The tool's summary is the page's name line: "orva - summary".
    if [ -n "$first" ] && [ -z "${1:-}" ]; then
      line=${line#orva: }
      expect "orva - ${line%.}" "$where"
      first=
      continue
    fi
    first=
    case "$line" in
      # The commands' list is the page's COMMANDS section, checked command by command.
      "" | "Subcommands:") ;;
      "Usage: "*) expect "${line#Usage: }" "$where" ;;
      [A-Za-z]*:) expect "${line%:}" "$where" ;;
      "  "*)
        # A row: the option or argument, two blanks or more, its description.
        if [[ "$line" =~ ^\ \ ([^ ].*[^ ]|[^ ])\ \ +([^ ].*)$ ]]; then
          expect "${BASH_REMATCH[1]}" "$where"
          expect "${BASH_REMATCH[2]}" "$where"
        else
          expect "$line" "$where"
        fi ;;
      *) expect "$line" "$where" ;;
    esac
  done < <("$tool" ${1:+"$1"} --help)
}
check_help
commands=$("$tool" --help | sed -n '/^Subcommands:$/,/^$/p' | sed -n 's/^  \([a-z][a-z]*\)  .*/\1/p')
[ -n "$commands" ] || { echo "no commands in orva --help"; exit 1; }
for command in $commands; do check_help "$command"; done
[ "$missing" -eq 0 ] || exit 1
echo "orva(1) holds all of orva --help and of $(echo $commands | wc -w) commands' --help"
