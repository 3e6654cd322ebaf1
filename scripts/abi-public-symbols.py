#!/usr/bin/env python3
"""The exported symbols of libjwhost that belong to its installed interface.

    public_symbols.py LIBRARY HEADER_DIR > LIST

A symbol is the interface's when what it names is declared in one of the
installed headers (HEADER_DIR/*.h): a function, variable or class of
namespace jwhost, or a member, vtable or typeinfo of such a class. The rest
that the library exports (the private writers' classes, which the tests
use, and the standard library's template instances) is not: its changes are
not the ABI's. The list is in abidiff's whitelist form ([abi_whitelist]).
"""
import glob
import re
import subprocess
import sys

library, headers = sys.argv[1], sys.argv[2]
text = "\n".join(open(h, encoding="utf-8").read() for h in sorted(glob.glob(headers + "/*.h")))
classes = set(re.findall(r"^\s*(?:class|struct)\s+(\w+)\s*(?:final\s*)?[:{]", text, re.M))
words = set(re.findall(r"\b(\w+)\b", text))

symbols = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                         capture_output=True, text=True).stdout.split("\n")
names = [line.split()[-1] for line in symbols if line.strip()]
demangled = subprocess.run(["c++filt", "-p"], input="\n".join(names), check=True,
                           capture_output=True, text=True).stdout.split("\n")
print("[abi_whitelist]")
for name, readable in zip(names, demangled):
    m = re.match(r"(?:typeinfo (?:name )?for |vtable for )?jwhost::(?:(\w+)::)?(~?\w+)", readable)
    if not m:
        continue
    owner, entity = m.group(1), m.group(2)
    if owner is not None:
        public = owner in classes
    else:
        public = entity in classes or entity in words
    if public:
        print("  " + name)
