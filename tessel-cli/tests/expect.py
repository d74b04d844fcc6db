#!/usr/bin/python3
"""Runs one tessel command and checks what it did.

usage: expect.py [--status N] [--stdout TEXT] [--stdout-match REGEX]
                 [--stderr TEXT] [--kind FILE=KIND]... [--same FILE=FILE]...
                 [--json FILE]... [--xml FILE]... [--contains FILE=REGEX]...
                 [--absent FILE]...
                 -- COMMAND ARGS...

--stdout and --stderr compare the whole stream; --stdout-match searches it;
--kind reads FILE as JSON and checks its "kind"; --same compares two files
byte for byte; --json and --xml check that FILE parses as such; --contains
searches FILE's text; --absent checks that FILE does not exist. Every check
is reported; the exit status is 1 if any fails.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree

parser = argparse.ArgumentParser()
parser.add_argument("--status", type=int, default=0)
parser.add_argument("--stdout")
parser.add_argument("--stdout-match")
parser.add_argument("--stderr")
parser.add_argument("--kind", action="append", default=[])
parser.add_argument("--same", action="append", default=[])
parser.add_argument("--json", action="append", default=[])
parser.add_argument("--xml", action="append", default=[])
parser.add_argument("--contains", action="append", default=[])
parser.add_argument("--absent", action="append", default=[])
parser.add_argument("command", nargs=argparse.REMAINDER)
args = parser.parse_args()
command = args.command[1:] if args.command[:1] == ["--"] else args.command

run = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL)
failures = []
if run.returncode != args.status:
    failures.append(f"exit status {run.returncode}, expected {args.status}")
if args.stdout is not None and run.stdout != args.stdout:
    failures.append(f"stdout:\n{run.stdout!r}\nexpected:\n{args.stdout!r}")
if args.stdout_match is not None and not re.search(args.stdout_match, run.stdout, re.MULTILINE):
    failures.append(f"stdout:\n{run.stdout[:2000]}\ndoes not match {args.stdout_match!r}")
if args.stderr is not None and run.stderr != args.stderr:
    failures.append(f"stderr:\n{run.stderr!r}\nexpected:\n{args.stderr!r}")
for check in args.kind:
    path, kind = check.rsplit("=", 1)
    try:
        with open(path) as file:
            found = json.load(file).get("kind")
        if found != kind:
            failures.append(f"{path}: kind {found!r}, expected {kind!r}")
    except (OSError, ValueError) as error:
        failures.append(f"{path}: {error}")
for check in args.same:
    left, right = check.split("=", 1)
    with open(left, "rb") as a, open(right, "rb") as b:
        if a.read() != b.read():
            failures.append(f"{left} and {right} differ")
for path in args.json:
    try:
        with open(path) as file:
            json.load(file)
    except (OSError, ValueError) as error:
        failures.append(f"{path}: {error}")
for path in args.xml:
    try:
        xml.etree.ElementTree.parse(path)
    except (OSError, xml.etree.ElementTree.ParseError) as error:
        failures.append(f"{path}: {error}")
for check in args.contains:
    path, pattern = check.split("=", 1)
    try:
        with open(path, encoding="utf-8") as file:
            if not re.search(pattern, file.read(), re.MULTILINE):
                failures.append(f"{path} does not contain {pattern!r}")
    except OSError as error:
        failures.append(f"{path}: {error}")
for path in args.absent:
    if os.path.exists(path):
        failures.append(f"{path} exists")

print("$", " ".join(command))
for failure in failures:
    print("FAILED:", failure)
if not failures and run.stderr:
    print(run.stderr, end="")
sys.exit(1 if failures else 0)
