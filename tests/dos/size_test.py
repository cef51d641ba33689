#!/usr/bin/python3
"""What the DOS programs carry, from their link maps (scripts/dos-sizes).

  - MINPLAY (music_init, music_load_file, music_play, music_get_position,
    music_stop and music_close only) is at most 20,000 bytes and holds no
    code or data of the OPL3 or the MPU-401 driver.
  - OPL3PLAY adds to OPL2PLAY (the same player on the default driver) only
    the OPL3 driver and the selection that brings it in; MPUPLAY adds to
    MINPLAY only the MPU-401 driver, its selection and the entry points
    and player code of its own: nothing of the other driver.
  - The size table of DOC (docs/dos-programming.md) is what
    scripts/dos-sizes prints for the programs it lists.

    size_test.py DOS_BUILD [EXAMPLES_BUILD] [DOC]
"""
import importlib.machinery
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from script_result import finish  # noqa: E402

sizes = importlib.machinery.SourceFileLoader("dos_sizes", os.path.join(ROOT, "scripts", "dos-sizes")).load_module()

MINIMAL_LIMIT = 20000
# What a driver's selection brings in besides the driver: the entry points
# that select and release it, the selection's own machinery and the
# player's code.
SELECTION = re.compile(r"music_|api|make_current|make_default_current|switch_driver|program_main|"
                       r"select_|release_|variant|_text")


def library_sections(link_map):
    return {(name, os.path.basename(obj.split("(")[-1])): size for out, name, size, obj in link_map.inputs}


def added(base, more):
    a, b = library_sections(base), library_sections(more)
    return [(name, obj, size) for (name, obj), size in b.items() if (name, obj) not in a]


def check_adds_only(failures, what, base, more, driver, other):
    extra = []
    for name, obj, size in added(base, more):
        objects, names = sizes.DRIVERS[driver]
        if objects.search("(" + obj) or names.search(name):
            continue
        # The program's own code, and the DOS services it calls itself.
        if SELECTION.search(name) or obj.startswith(("mpu401play", "main.cpp", "platform_dos")):
            continue
        extra.append(f"{name} ({obj}, {size} bytes)")
    if extra:
        failures.append(f"{what} adds more than the {driver} driver: " + ", ".join(extra[:8]))
    if more.driver_bytes(other) != 0:
        failures.append(f"{what} holds {more.driver_bytes(other)} bytes of the {other} driver")
    print(f"{what}: {more.driver_bytes(driver)} bytes of the {driver} driver, "
          f"{sum(s for _, _, s in added(base, more))} bytes added in all")


def table_rows(doc):
    with open(doc) as f:
        text = f.read()
    return {m.group(1): m.group(0) for m in re.finditer(r"^\| `([A-Z0-9]+\.(?:COM|EXE))` \|.*\|$", text, re.M)}


def main():
    dos_build = sys.argv[1]
    examples = sys.argv[2] if len(sys.argv) > 2 else None
    doc = sys.argv[3] if len(sys.argv) > 3 else None
    failures = []
    path = {os.path.basename(p): p for p in sizes.programs([dos_build] + ([examples] if examples else []))}
    maps = {name: sizes.LinkMap(p + ".map") for name, p in path.items()}

    minimal = maps["MINPLAY.COM"]
    file_bytes = os.path.getsize(path["MINPLAY.COM"])
    print(f"MINPLAY.COM: {file_bytes} bytes, OPL3 {minimal.driver_bytes('OPL3')}, "
          f"MPU-401 {minimal.driver_bytes('MPU-401')}")
    if file_bytes > MINIMAL_LIMIT:
        failures.append(f"MINPLAY.COM is {file_bytes} bytes, more than {MINIMAL_LIMIT}")
    for driver in ("OPL3", "MPU-401"):
        if minimal.driver_bytes(driver):
            failures.append(f"MINPLAY.COM holds the {driver} driver: {minimal.driver_symbols(driver)[:6]}")
    check_adds_only(failures, "OPL3PLAY.COM", maps["OPL2PLAY.COM"], maps["OPL3PLAY.COM"], "OPL3", "MPU-401")
    check_adds_only(failures, "MPUPLAY.COM", minimal, maps["MPUPLAY.COM"], "MPU-401", "OPL3")
    for name in ("OPL2PLAY.COM", "SHOWC.COM", "SHOWBAS.COM"):
        for driver in ("OPL3", "MPU-401"):
            if maps[name].driver_bytes(driver):
                failures.append(f"{name} holds {maps[name].driver_bytes(driver)} bytes of the {driver} driver")

    if doc:
        rows = table_rows(doc)
        for name, line in rows.items():
            if name not in path:
                failures.append(f"{doc}: {name} is not among the programs built")
                continue
            cells = sizes.row(path[name])
            expected = f"| `{cells[0]}` | " + " | ".join(str(c) for c in cells[1:]) + " |"
            if line != expected:
                failures.append(f"{doc}: the row of {name} is not what scripts/dos-sizes prints "
                                f"(run it and paste its table): {line} against {expected}")
        if not rows:
            failures.append(f"{doc}: no size table found")
    return finish(failures, f"DOS size tests: {len(failures)} failures")


if __name__ == "__main__":
    sys.exit(main())
