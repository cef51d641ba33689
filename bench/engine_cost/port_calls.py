#!/usr/bin/python3
"""Prints how many times a callgrind run called port_in and port_out (the
port accesses the library made), from its output file:

    port_calls.py CALLGRIND_OUT
"""
import re
import sys

names = {}   # callgrind's compressed function ids
calls = {"port_in": 0, "port_out": 0}
callee = None
for line in open(sys.argv[1]):
    named = re.match(r"c?fn=\((\d+)\)(?: (.*))?", line)
    if named:
        if named.group(2):
            names[named.group(1)] = named.group(2).strip()
        callee = names.get(named.group(1)) if line.startswith("cfn=") else None
        continue
    counted = re.match(r"calls=(\d+)", line)
    if counted and callee is not None:
        name = callee.split("(")[0]
        if name in calls:
            calls[name] += int(counted.group(1))
        callee = None
print(calls["port_in"] + calls["port_out"])
