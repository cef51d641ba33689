#!/usr/bin/env bash
# help_test.sh SOURCE_DIR
# Every program in scripts/ and tools/ answers -h and --help with its usage and exit
# status 0, and does nothing else: the commands a script could run to build,
# install or test are replaced by stubs that note being called.
set -euo pipefail
source="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
for c in cmake ctest make apt-get apt sudo dpkg-query valgrind dosbox xvfb-run sox clang clang++ cc c++ g++ git \
         clang-format-14 clang-format-diff-14 fluidsynth adplay; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$c" "$scratch/called" >"$scratch/bin/$c"
  chmod +x "$scratch/bin/$c"
done

failures=0
checked=0
while IFS= read -r script; do
  for option in -h --help; do
    checked=$((checked + 1))
    rm -f "$scratch/called"
    status=0
    PATH="$scratch/bin:$PATH" "$script" "$option" </dev/null >"$scratch/out" 2>"$scratch/err" || status=$?
    what="${script#"$source"/} $option"
    if [ "$status" -ne 0 ]; then
      echo "FAIL: $what: exit status $status: $(head -c 300 "$scratch/err")"
      failures=$((failures + 1))
    elif ! grep -q '^Usage: ' "$scratch/out"; then
      echo "FAIL: $what printed no 'Usage:' line: $(head -c 300 "$scratch/out")"
      failures=$((failures + 1))
    elif [ -s "$scratch/called" ]; then
      echo "FAIL: $what ran: $(head -n 3 "$scratch/called" | tr '\n' ';')"
      failures=$((failures + 1))
    fi
  done
done < <(find "$source/scripts" "$source/tools" -type f -perm -u+x | sort)
[ "$checked" -gt 0 ] || { echo "FAIL: no program in $source/scripts"; exit 1; }
echo "$((checked - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
