#!/usr/bin/env bash
# musiclib-fit's command line: --help, each exit status, the files it writes.
set -uo pipefail
fit="$1"
songs="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failed=0
expect() {  # expect STATUS ARGS...: the program's status for ARGS
  local want="$1"
  shift
  "$fit" "$@" >"$scratch/out" 2>&1
  local got=$?
  if [ "$got" != "$want" ]; then
    echo "musiclib-fit $*: status $got, expected $want: $(cat "$scratch/out")"
    failed=1
  fi
}
expect_said() {  # expect_said TEXT: the last call's output holds TEXT
  grep -qF -- "$1" "$scratch/out" || { echo "expected \"$1\" in: $(cat "$scratch/out")"; failed=1; }
}
expect 0 --help
grep -q "Exit status: 0 done" "$scratch/out" || { echo "--help says no exit statuses"; failed=1; }
expect 0 --report "$songs/little_march.mid"
expect 0 --report --json "$songs/DEMO.PMF"
/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert d["drivers"]["opl2"]["heard"] == 458' \
  "$scratch/out" || { echo "--json is not the report as JSON"; failed=1; }
expect 0 --report --line --driver opl3 "$songs/little_march.mid"
[ ! -s "$scratch/out" ] || { echo "--line said something of a song the OPL3 plays whole: $(cat "$scratch/out")"; failed=1; }
expect 0 --driver opl2 "$songs/ode_to_joy.mid" "$scratch/ode.mid"
expect 0 --driver opl3 "$songs/ode_to_joy.mid" "$scratch/ODE.CMF"
[ "$(head -c 4 "$scratch/ode.mid")" = MThd ] || { echo "OUT.mid is not a MIDI file"; failed=1; }
[ "$(head -c 4 "$scratch/ODE.CMF")" = CTMF ] || { echo "OUT.cmf is not a CMF file"; failed=1; }
expect 1 --report "$0"
expect 1 --report "$scratch"
expect 2
expect 2 --bogus "$songs/ode_to_joy.mid"
expect 1 --report "$songs/ode_to_joy.mid" "$scratch/x.mid"  # the one song reported, the other not read
expect_said "ode_to_joy.mid: MIDI file"
expect 2 "$songs/ode_to_joy.mid"
expect 2 "$songs/ode_to_joy.mid" "$scratch/out.txt"
expect 2 --driver opl4 "$songs/ode_to_joy.mid" "$scratch/x.mid"
expect 2 --driver speaker "$songs/ode_to_joy.mid" "$scratch/x.cmf"
expect 2 --driver opl2 "$songs/DEMO.PMF" "$scratch/x.mid"
expect 0 --driver opl2 "$songs/DEMO.PMF" "$scratch/DEMO.CMF"
expect 0 --driver mpu401 "$songs/DEMO.PMF" "$scratch/demo.mid"
expect 0 --version
expect_said "musiclib-fit 1."
# Errors name the tool and give the system's reason.
expect 1 --report "$scratch/nosuch.mid"
expect_said "musiclib-fit: cannot read $scratch/nosuch.mid: No such file or directory"
expect 1 "$songs/ode_to_joy.mid" "$scratch/nosuch/out.mid"
expect_said "musiclib-fit: cannot write $scratch/nosuch/out.mid: No such file or directory"

# OUT that is SONG, by its own name or another: refused, the song untouched.
cp "$songs/ode_to_joy.mid" "$scratch/song.mid"
ln "$scratch/song.mid" "$scratch/link.mid"
for out in "$scratch/song.mid" "$scratch/../$(basename "$scratch")/song.mid" "$scratch/link.mid"; do
  expect 2 "$scratch/song.mid" "$out"
  expect_said "is SONG itself"
done
cmp -s "$songs/ode_to_joy.mid" "$scratch/song.mid" || { echo "fitting into SONG changed it"; failed=1; }

# A write that fails half-way (the file size limit) leaves what was at OUT.
printf 'old' >"$scratch/old.mid"
(ulimit -f 1; trap '' XFSZ; "$fit" --driver mpu401 "$songs/ode_to_joy.mid" "$scratch/old.mid") >"$scratch/out" 2>&1
[ "$(cat "$scratch/old.mid")" = old ] || { echo "a failed write changed OUT"; failed=1; }
expect_said "cannot write $scratch/old.mid: File too large"
[ -z "$(find "$scratch" -name 'old.mid.*')" ] || { echo "a failed write left its temporary file"; failed=1; }

# '-': standard input and output.
"$fit" --report - <"$songs/little_march.mid" >"$scratch/out" 2>&1 || failed=1
expect_said "-: MIDI file"
"$fit" --driver opl2 - - <"$songs/ode_to_joy.mid" >"$scratch/piped.mid" 2>/dev/null || failed=1
[ "$(head -c 4 "$scratch/piped.mid")" = MThd ] || { echo "'-' as OUT is not a MIDI file"; failed=1; }
"$fit" --cmf --driver opl2 "$songs/ode_to_joy.mid" - >"$scratch/piped.cmf" 2>/dev/null || failed=1
[ "$(head -c 4 "$scratch/piped.cmf")" = CTMF ] || { echo "'-' with --cmf is not a CMF file"; failed=1; }
expect 2 --report - -

# Several songs in one report: a line each, CSV rows, a JSON array.
expect 0 --report --line --driver opl3 "$songs/little_march.mid" "$songs/DEMO.PMF"
[ "$(wc -l <"$scratch/out")" = 2 ] || { echo "--line of two songs is not two lines: $(cat "$scratch/out")"; failed=1; }
expect_said "little_march.mid: plays every note on the OPL3"
expect 0 --report --csv "$songs/little_march.mid" "$songs/DEMO.PMF"
/usr/bin/python3 -c '
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1])))
assert len(rows) == 8, rows
demo = [r for r in rows if r["file"].endswith("DEMO.PMF") and r["driver"] == "opl2"][0]
assert demo["heard"] == "458" and demo["fitted_heard"] != "", demo' "$scratch/out" || { echo "--csv: $(cat "$scratch/out")"; failed=1; }
expect 0 --report --json "$songs/little_march.mid" "$songs/DEMO.PMF"
/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert len(d) == 2 and d[1]["drivers"]["opl2"]["heard"] == 458' \
  "$scratch/out" || { echo "--json of two songs is not an array of reports"; failed=1; }
expect 0 --report --json --line --driver opl3 "$songs/little_march.mid"
/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert d["driver"] == "opl3" and d["line"] == ""' \
  "$scratch/out" || { echo "--json --line: $(cat "$scratch/out")"; failed=1; }
# A name that is not UTF-8 still makes JSON.
cp "$songs/little_march.mid" "$scratch/$(printf 'caf\xe9').mid"
expect 0 --report --json "$scratch/$(printf 'caf\xe9').mid"
/usr/bin/python3 -c 'import json,sys; json.load(open(sys.argv[1], encoding="utf-8"))' "$scratch/out" ||
  { echo "--json of a name that is not UTF-8 is not JSON"; failed=1; }

# What a fit loses goes to standard error; --strict makes it a failure.
/usr/bin/python3 -c '
import sys
on = b"".join(bytes([0, 0x90, 48 + 2 * i, 100]) for i in range(9))
off = b"".join(bytes([0x60 if i == 0 else 0, 0x80, 48 + 2 * i, 0]) for i in range(9))
track = on + off + bytes([0, 0xFF, 0x2F, 0])
sys.stdout.buffer.write(b"MThd" + bytes([0, 0, 0, 6, 0, 0, 0, 1, 0, 96]) + b"MTrk" + len(track).to_bytes(4, "big") + track)' \
  >"$scratch/chord.mid"
"$fit" --driver opl3 "$scratch/chord.mid" "$scratch/chord-fit.mid" >"$scratch/stdout" 2>"$scratch/stderr" || failed=1
grep -q "^musiclib-fit: warning: polyphony thinned to 6 voices" "$scratch/stderr" ||
  { echo "no warning of the thinning on stderr: $(cat "$scratch/stderr")"; failed=1; }
! grep -q "thinned" "$scratch/stdout" || { echo "the warning went to stdout"; failed=1; }
rm -f "$scratch/chord-fit.mid"
expect 1 --strict --driver opl3 "$scratch/chord.mid" "$scratch/chord-fit.mid"
[ ! -e "$scratch/chord-fit.mid" ] || { echo "--strict wrote a fit that loses notes"; failed=1; }
expect 0 --strict --driver mpu401 "$scratch/chord.mid" "$scratch/chord-fit.mid"
exit "$failed"
