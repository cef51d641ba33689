#!/usr/bin/env bash
# dosbox_dro.sh DIR [KEY SAID]: runs DIR/RUN.BAT in DOSBox (configuration
# DIR/dosbox.conf) on the X display named in DISPLAY (dos_test.py starts
# one of its own), with one of DOSBox's captures switched on: DOSBox 0.74
# starts its raw OPL capture (by default: F9 in the mapper file the
# configuration names, "capture Raw OPL" in its messages) or its MIDI
# capture (F8, "raw midi capture") only on its hot key, and writes it to
# its captures folder when it ends. A key right after the window takes
# focus can be lost, so the key is sent again until DOSBox says it is
# capturing (its messages line-buffered into DIR/dosbox.log). What went
# wrong is said on standard output; the status is DOSBox's.
set -u
dir=$1
key=${2:-F9}
said=${3:-capture Raw OPL}
HOME=$dir/home SDL_AUDIODRIVER=dummy stdbuf -oL dosbox -conf "$dir/dosbox.conf" \
  -c "mount c $dir" -c "c:" -c "call RUN.BAT" -c "exit" >"$dir/dosbox.log" 2>&1 &
pid=$!
window=""
for _ in $(seq 300); do
  window=$(xdotool search --class dosbox 2>/dev/null | head -1)
  [ -n "$window" ] && break
  sleep 0.1
done
if [ -n "$window" ]; then
  xdotool windowfocus --sync "$window"
  capturing=no
  for _ in 1 2 3 4 5; do
    sleep 0.3
    xdotool key "$key"
    for _ in $(seq 10); do
      grep -q "$said" "$dir/dosbox.log" && capturing=yes && break 2
      sleep 0.1
    done
  done
  [ $capturing = yes ] || echo "DOSBox did not say it captures after 5 presses of $key"
else
  echo "no DOSBox window appeared on $DISPLAY in 30 s"
fi
wait $pid
status=$?
[ $status = 0 ] || echo "DOSBox ended with status $status"
exit $status
