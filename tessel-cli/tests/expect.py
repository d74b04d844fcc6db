#!/usr/bin/python3
"""Runs one tessel command and checks what it did.

usage: expect.py [--setup FILE=TEXT]... [--setup-link LINK=TARGET]...
                 [--setup-hardlink LINK=FILE]... [--setup-dir DIR]...
                 [--stdin FILE] [--stdout-closed] [--memory-limit BYTES]
                 [--file-size-limit BYTES]
                 [--status N] [--stdout TEXT] [--stdout-match REGEX]
                 [--stderr TEXT] [--kind FILE=KIND]... [--same FILE=FILE]...
                 [--gunzip GZ=FILE]...
                 [--json FILE]... [--xml FILE]... [--contains FILE=REGEX]...
                 [--schema FILE=SCHEMA]...
                 [--absent FILE]... [--unchanged FILE]... [--link LINK=TARGET]...
                 [--no-temporaries DIR]...
                 -- COMMAND ARGS...

Before the run: --setup writes TEXT to FILE, --setup-link and
--setup-hardlink make links (replacing what is there), --setup-dir makes a
directory; --stdin gives FILE as standard input (default: none) and
--stdout-closed makes standard output a pipe nobody reads (default:
captured, for --stdout);
--memory-limit caps the command's address space and --file-size-limit the
size of any file it writes (a write past it fails with "File too large").

After it: --stdout and --stderr compare the whole stream; --stdout-match
searches it; --kind reads FILE as JSON and checks its "kind"; --same compares
two files byte for byte; --gunzip decompresses GZ (one gzip member, through
zlib) and compares it with FILE byte for byte; --json and --xml check that FILE parses as such;
--contains searches FILE's text; --schema checks FILE ("-" for stdout)
against the JSON Schema SCHEMA (python3-jsonschema, draft 7); --absent checks that FILE does not exist;
--unchanged checks that FILE holds the bytes it held before the run;
--link checks that LINK is still a symlink to TARGET; --no-temporaries
checks that DIR holds no temporary output (".NAME.PID-N.tmp"). Every check
is reported; the exit status is 1 if any fails.
"""
import argparse
import json
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import xml.etree.ElementTree
import zlib

parser = argparse.ArgumentParser()
parser.add_argument("--setup", action="append", default=[])
parser.add_argument("--setup-link", action="append", default=[])
parser.add_argument("--setup-hardlink", action="append", default=[])
parser.add_argument("--setup-dir", action="append", default=[])
parser.add_argument("--stdin")
parser.add_argument("--stdout-closed", action="store_true")
parser.add_argument("--memory-limit", type=int)
parser.add_argument("--file-size-limit", type=int)
parser.add_argument("--status", type=int, default=0)
parser.add_argument("--stdout")
parser.add_argument("--stdout-match")
parser.add_argument("--stderr")
parser.add_argument("--kind", action="append", default=[])
parser.add_argument("--same", action="append", default=[])
parser.add_argument("--gunzip", action="append", default=[])
parser.add_argument("--json", action="append", default=[])
parser.add_argument("--xml", action="append", default=[])
parser.add_argument("--contains", action="append", default=[])
parser.add_argument("--schema", action="append", default=[])
parser.add_argument("--absent", action="append", default=[])
parser.add_argument("--unchanged", action="append", default=[])
parser.add_argument("--link", action="append", default=[])
parser.add_argument("--no-temporaries", action="append", default=[])
parser.add_argument("command", nargs=argparse.REMAINDER)
args = parser.parse_args()
command = args.command[1:] if args.command[:1] == ["--"] else args.command



def remove(path):
    if os.path.islink(path) or os.path.isfile(path):
        os.remove(path)
    elif os.path.isdir(path):
        shutil.rmtree(path)


for setup in args.setup:
    path, text = setup.split("=", 1)
    remove(path)
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "w") as file:
        file.write(text)
for setup in args.setup_dir:
    remove(setup)
    os.makedirs(setup)
for setup in args.setup_link:
    link, target = setup.split("=", 1)
    remove(link)
    os.symlink(target, link)
for setup in args.setup_hardlink:
    link, target = setup.split("=", 1)
    remove(link)
    os.link(target, link)
before = {}
for path in args.unchanged:
    with open(path, "rb") as file:
        before[path] = file.read()


def set_limits():
    if args.memory_limit:
        resource.setrlimit(resource.RLIMIT_AS, (args.memory_limit, args.memory_limit))
    if args.file_size_limit:
        # A write past the limit then fails instead of ending the process.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (args.file_size_limit, args.file_size_limit))


stdin = open(args.stdin, "rb") if args.stdin else subprocess.DEVNULL
stdout = subprocess.PIPE
if args.stdout_closed:
    # A write then fails with EPIPE rather than ending the command by
    # SIGPIPE, which stays ignored as this script has it.
    unread, stdout = os.pipe()
    os.close(unread)
run = subprocess.run(command, stdout=stdout, stderr=subprocess.PIPE, text=True, stdin=stdin, preexec_fn=set_limits,
                     restore_signals=not args.stdout_closed)
# A coverage build cannot write its counters past a file size limit, and
# says so; that is the build's, not the command's.
stderr = "".join(line for line in run.stderr.splitlines(keepends=True)
                 if not line.startswith("libgcov profiling error:"))
failures = []
if run.returncode != args.status:
    failures.append(f"exit status {run.returncode}, expected {args.status}")
if args.stdout is not None and run.stdout != args.stdout:
    failures.append(f"stdout:\n{run.stdout!r}\nexpected:\n{args.stdout!r}")
if args.stdout_match is not None and not re.search(args.stdout_match, run.stdout, re.MULTILINE):
    failures.append(f"stdout:\n{run.stdout[:2000]}\ndoes not match {args.stdout_match!r}")
if args.stderr is not None and stderr != args.stderr:
    failures.append(f"stderr:\n{stderr!r}\nexpected:\n{args.stderr!r}")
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
for check in args.gunzip:
    compressed, plain = check.split("=", 1)
    try:
        with open(compressed, "rb") as a, open(plain, "rb") as b:
            # wbits 31: exactly one gzip member, header and trailer checked.
            decompressor = zlib.decompressobj(wbits=31)
            text = decompressor.decompress(a.read())
            if not decompressor.eof or decompressor.unused_data:
                failures.append(f"{compressed}: not exactly one complete gzip member")
            elif text != b.read():
                failures.append(f"{compressed} does not decompress to {plain}")
    except (OSError, zlib.error) as error:
        failures.append(f"{compressed}: {error}")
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
for check in args.schema:
    path, schema_path = check.split("=", 1)
    try:
        import jsonschema

        document = json.loads(run.stdout) if path == "-" else json.load(open(path))
        with open(schema_path) as file:
            schema = json.load(file)
        for error in jsonschema.Draft7Validator(schema).iter_errors(document):
            failures.append(f"{path}: {'/'.join(map(str, error.absolute_path))}: {error.message}")
    except (OSError, ValueError) as error:
        failures.append(f"{path}: {error}")
for path in args.absent:
    if os.path.exists(path):
        failures.append(f"{path} exists")
for path in args.unchanged:
    try:
        with open(path, "rb") as file:
            if file.read() != before[path]:
                failures.append(f"{path} changed")
    except OSError as error:
        failures.append(f"{path}: {error}")
for check in args.link:
    link, target = check.split("=", 1)
    if not os.path.islink(link) or os.readlink(link) != target:
        failures.append(f"{link} is no longer a symlink to {target}")
for directory in args.no_temporaries:
    left = [name for name in os.listdir(directory) if re.fullmatch(r"\..*\.[0-9]+-[0-9]+\.tmp", name)]
    if left:
        failures.append(f"{directory} holds temporaries {left}")

print("$", " ".join(command))
for failure in failures:
    print("FAILED:", failure)
if not failures and stderr:
    print(stderr, end="")
sys.exit(1 if failures else 0)
