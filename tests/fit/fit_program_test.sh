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
expect 1 --report "$scratch/nosuch.mid"
expect 1 --report "$0"
expect 1 --report "$scratch"
expect 1 "$songs/ode_to_joy.mid" "$scratch/nosuch/out.mid"
expect 2
expect 2 --bogus "$songs/ode_to_joy.mid"
expect 2 --report "$songs/ode_to_joy.mid" "$scratch/x.mid"
expect 2 "$songs/ode_to_joy.mid"
expect 2 "$songs/ode_to_joy.mid" "$scratch/out.txt"
expect 2 --driver opl4 "$songs/ode_to_joy.mid" "$scratch/x.mid"
expect 2 --driver speaker "$songs/ode_to_joy.mid" "$scratch/x.cmf"
expect 2 --driver opl2 "$songs/DEMO.PMF" "$scratch/x.mid"
expect 0 --driver opl2 "$songs/DEMO.PMF" "$scratch/DEMO.CMF"
expect 0 --driver mpu401 "$songs/DEMO.PMF" "$scratch/demo.mid"
exit "$failed"
