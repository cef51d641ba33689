#!/usr/bin/env bash
# installed_copy_test.sh BUILD_DIR SOURCE_DIR LINK_FLAGS
set -euo pipefail
build="$1"
source="$2"
link_flags="$3"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The sound of a WAV file is there when its RMS amplitude is above 0.01.
expect_sound() {
  local rms
  rms="$(sox "$1" -n stat 2>&1 | awk '/^RMS +amplitude/ {print $3}')"
  awk -v r="$rms" 'BEGIN { exit !(r > 0.01) }' || fail "$1 is silent (RMS $rms)"
}

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"
for f in lib/libmusiclib.a lib/libmusiclib_basic.a lib/libhostpc.a lib/libhostpc_main.a lib/libhostpc_memory_blocks.a \
         include/musiclib/musiclib.h include/musiclib/musiclib_basic.h \
         include/musiclib/platform/host.h include/musiclib/platform/platform.h \
         bin/opl2play bin/opl3play bin/showc bin/showbas bin/mpu401play bin/hostpc \
         bin/musiclib-fit share/man/man1/musiclib-fit.1 \
         lib/pkgconfig/musiclib.pc lib/pkgconfig/musiclib_basic.pc lib/cmake/musiclib/musiclibConfig.cmake \
         share/man/man1/hostpc.1 share/man/man3/musiclib.3; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done

# The man pages: read without a warning, and they name every setting the
# launcher lists and every entry point of the header.
for page in share/man/man1/hostpc.1 share/man/man3/musiclib.3; do
  warnings="$(groff -man -ww -z -Tutf8 "$prefix/$page" 2>&1)"
  [ -z "$warnings" ] || fail "$page: $warnings"
done
for option in $("$prefix/bin/hostpc" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
  grep -qF -- "${option//-/\\-}" "$prefix/share/man/man1/hostpc.1" || fail "hostpc.1 does not tell $option"
done
for function in $(grep -oE '\bmusic_[a-z0-9_]+\(' "$prefix/include/musiclib/musiclib.h" | tr -d '(' | sort -u); do
  grep -qE "^\.B.* $function\b|^\.B $function\b|^\.BR $function\b" "$prefix/share/man/man3/musiclib.3" ||
    fail "musiclib.3 does not tell $function"
done

# The example host, out of the tree, against the installed copy only.
cmake -S "$source/examples/mpu401play" -B "$scratch/host" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_EXE_LINKER_FLAGS="$link_flags" >"$scratch/host.log" 2>&1 || { cat "$scratch/host.log"; fail "configure"; }
cmake --build "$scratch/host" >>"$scratch/host.log" 2>&1 || { cat "$scratch/host.log"; fail "build"; }
cd "$source/songs"
MUSICLIB_PC="--live off --out $scratch/mpu.wav" "$scratch/host/mpu401play" little_march.mid >"$scratch/mpu.out"
grep -q "Playing on the MPU-401" "$scratch/mpu.out" || fail "mpu401play said: $(cat "$scratch/mpu.out")"
expect_sound "$scratch/mpu.wav"

# A plain-C host in a CMake project of C alone (find_package).
cmake -S "$source/tests/install/c_project" -B "$scratch/c_project" -DCMAKE_PREFIX_PATH="$prefix" \
      -DC_HOST_SOURCE="$source/tests/programs/c_host.c" -DCMAKE_EXE_LINKER_FLAGS="$link_flags" \
      >"$scratch/c_project.log" 2>&1 || { cat "$scratch/c_project.log"; fail "configure the C project"; }
cmake --build "$scratch/c_project" >>"$scratch/c_project.log" 2>&1 || { cat "$scratch/c_project.log"; fail "build the C project"; }
MUSICLIB_PC="--live off --fm opl2 --keys 25:k --out $scratch/c_project.wav" "$scratch/c_project/c_host" little_march.mid \
  >"$scratch/c_project.out"
[ "$(tr -d '\r' <"$scratch/c_project.out")" = "$(printf 'playing\nended\nkey k')" ] ||
  fail "the C project's c_host said: $(cat "$scratch/c_project.out")"
expect_sound "$scratch/c_project.wav"

# A plain-C host through pkg-config.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror -o "$scratch/c_host" "$source/tests/programs/c_host.c" \
   $(pkg-config --cflags --libs musiclib) $link_flags
MUSICLIB_PC="--live off --fm opl2 --keys 25:k --out $scratch/c.wav" "$scratch/c_host" little_march.mid >"$scratch/c.out"
[ "$(tr -d '\r' <"$scratch/c.out")" = "$(printf 'playing\nended\nkey k')" ] || fail "c_host said: $(cat "$scratch/c.out")"
expect_sound "$scratch/c.wav"

# The BASIC-callable flavour links the same way: a host that reports a
# driver switch's result (before music_init it is -1).
cat >"$scratch/basic_host.c" <<'HOST'
#include "musiclib_basic.h"
#include "platform/host.h"
void program_main(void) {
  dos_print(music_use_default() == -1 ? "refused\r\n$" : "taken\r\n$");
}
HOST
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror -o "$scratch/basic_host" "$scratch/basic_host.c" \
   $(pkg-config --cflags --libs musiclib_basic) $link_flags
MUSICLIB_PC="--live off --fm none --no-mpu" "$scratch/basic_host" >"$scratch/basic.out"
[ "$(tr -d '\r' <"$scratch/basic.out")" = "refused" ] || fail "basic_host said: $(cat "$scratch/basic.out")"

# The installed launcher starts an installed program with its settings.
"$prefix/bin/hostpc" --live off --fm none --no-mpu -- "$prefix/bin/opl2play" >"$scratch/launch.out"
grep -q "Usage: OPL2PLAY" "$scratch/launch.out" || fail "hostpc -- opl2play said: $(cat "$scratch/launch.out")"
# The installed musiclib-fit reads a song and says what the OPL3 plays of it.
"$prefix/bin/musiclib-fit" --report "$source/songs/little_march.mid" >"$scratch/fit.out"
grep -q "^OPL3: plays 205 of 205 notes" "$scratch/fit.out" || fail "musiclib-fit said: $(cat "$scratch/fit.out")"
echo "installed copy: every check passed"
