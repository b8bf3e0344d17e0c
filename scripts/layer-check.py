#!/usr/bin/env python3
"""Refuses a layer violation: an include that goes up, sideways into another folder's private
headers, or test code pulled into the product; and, given the build's compile database, any
compile command that has the top of the tree on its include path or another folder's private
tree.

Who may include what:
  platform   <- transport <- protocol <- devclient     (each sees every layer below it)
  platform   <- player
  lvmedia (tools/media, the stream maker) sees platform only
  app, lvctl, lvbridge see devclient, player and what lies below them; lvsim sees platform and
  lvmedia (the device side is written on its own)
  testsupport (process and wait) sees nothing of the product; testsupport/media sees the player,
  lvmedia and platform
A folder's tests and fuzz targets also see its own private headers, the test kits and every
public header; the benchmarks see everything.

Usage: layer-check.py [--source-dir DIR] [--compile-db compile_commands.json]
Exit status 0 when the tree keeps the contract, 1 with one line per violation otherwise.
"""
import argparse
import json
import os
import re
import shlex
import sys

SOURCE_EXT = (".h", ".hpp", ".cpp", ".c", ".cc")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
LAYERS = ("platform", "transport", "protocol", "devclient", "player")
PROGRAMS = {"tools/lvsim": "lvsim", "tools/lvctl": "lvctl", "tools/lvbridge": "lvbridge", "app": "app"}
BELOW_DEVCLIENT = {"devclient", "protocol", "transport", "platform"}
# Public headers each unit's product code may include, besides its own.
ALLOWED = {
    "platform": set(),
    "transport": {"platform"},
    "protocol": {"transport", "platform"},
    "devclient": {"protocol", "transport", "platform"},
    "player": {"platform"},
    "lvmedia": {"platform"},
    "lvsim": {"platform", "lvmedia"},
    "lvctl": BELOW_DEVCLIENT | {"player"},
    "lvbridge": BELOW_DEVCLIENT | {"player"},
    "app": BELOW_DEVCLIENT | {"player"},
    "testsupport": set(),
    "testmedia": {"testsupport", "player", "platform", "lvmedia"},
}
TEST_KITS = {"testsupport", "testmedia", "lvmedia"}
SKIP_DIRS = {"build", ".git", "node_modules"}


def unit_of(path):
    """(unit, role) of a file by its path from the top: role is 'product', 'test' or 'bench'."""
    parts = path.split("/")
    if parts[0] == "bench":
        return "bench", "bench"
    if parts[0] == "fuzz":
        return "fuzz", "test"
    if parts[0] == "testsupport":
        return ("testmedia" if len(parts) > 1 and parts[1] == "media" else "testsupport"), "product"
    unit, rest = None, []
    if parts[0] in LAYERS:
        unit, rest = parts[0], parts[1:]
    elif parts[0] == "tools" and len(parts) > 1 and parts[1] == "media":
        unit, rest = "lvmedia", parts[2:]
    else:
        for folder, name in PROGRAMS.items():
            if path.startswith(folder + "/"):
                unit, rest = name, path[len(folder) + 1:].split("/")
                break
    if unit is None:
        return None, None
    role = "test" if len(rest) > 1 and rest[0] in ("tests", "fuzz") else "product"
    return unit, role


def public_unit(spelled, source_dir):
    """The unit whose public header an include spells, or None."""
    parts = spelled.split("/")
    if len(parts) != 2:
        return None
    first, name = parts
    if first in LAYERS and os.path.isfile(os.path.join(source_dir, first, "include", first, name)):
        return first
    if first == "lvmedia" and os.path.isfile(os.path.join(source_dir, "tools/media/include/lvmedia", name)):
        return "lvmedia"
    if first == "testsupport":
        if os.path.isfile(os.path.join(source_dir, "testsupport/include/testsupport", name)):
            return "testsupport"
        if os.path.isfile(os.path.join(source_dir, "testsupport/media/include/testsupport", name)):
            return "testmedia"
    return None


def private_unit(spelled):
    """The unit whose private file an include spells by path from the top, or None."""
    parts = spelled.split("/")
    if len(parts) >= 3 and parts[0] in LAYERS and parts[1] in ("src", "tests"):
        return parts[0]
    if spelled.startswith("tools/media/"):
        return "lvmedia"
    if parts[0] == "bench" and len(parts) >= 2:
        return "bench"
    for folder, name in PROGRAMS.items():
        if spelled.startswith(folder + "/"):
            return name
    return None


def check_include(path, spelled, source_dir):
    """A violation message for one include line of the file at path, or None."""
    unit, role = unit_of(path)
    if unit is None:
        return None
    if "/" not in spelled:
        return None  # a file beside the includer (or a generated one)
    if spelled.startswith(".") or "/../" in spelled:
        return f"{path}: includes \"{spelled}\" by a relative path; name it from an include folder"
    if role == "bench":
        return None
    private = private_unit(spelled)
    if private is not None:
        if private == unit:
            return None
        return f"{path}: includes \"{spelled}\", a private header of {private}"
    public = public_unit(spelled, source_dir)
    if public is None:
        first = spelled.split("/")[0]
        if first in LAYERS or first in ("lvmedia", "testsupport", "tools", "app"):
            return f"{path}: includes \"{spelled}\", which is no public header"
        return None  # a library outside the tree
    if public == unit or role == "test":
        return None
    if public in ALLOWED.get(unit, set()):
        return None
    if public in TEST_KITS:
        return f"{path}: product code includes \"{spelled}\" of the test kit {public}"
    return f"{path}: includes \"{spelled}\": {unit} may not depend on {public}"


def source_files(source_dir):
    for top, dirs, files in os.walk(source_dir):
        dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS and not d.startswith("."))
        for f in sorted(files):
            if f.endswith(SOURCE_EXT):
                yield os.path.relpath(os.path.join(top, f), source_dir).replace(os.sep, "/")


def check_sources(source_dir):
    problems = []
    for path in source_files(source_dir):
        with open(os.path.join(source_dir, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for spelled in INCLUDE_RE.findall(text):
            problem = check_include(path, spelled, source_dir)
            if problem:
                problems.append(problem)
    return problems


def include_dirs(command):
    """The -I, -iquote and -isystem folders of one compile command."""
    args = command["arguments"] if "arguments" in command else shlex.split(command["command"])
    dirs = []
    for i, a in enumerate(args):
        for flag in ("-I", "-iquote", "-isystem"):
            if a == flag and i + 1 < len(args):
                dirs.append(args[i + 1])
            elif a.startswith(flag) and len(a) > len(flag):
                dirs.append(a[len(flag):])
    base = command.get("directory", ".")
    return [os.path.realpath(os.path.join(base, d)) for d in dirs]


def linked_folders(tree):
    """The source folders an internal include tree links to."""
    found = []
    for top, dirs, files in os.walk(tree):
        for d in list(dirs) + files:
            p = os.path.join(top, d)
            if os.path.islink(p):
                found.append(os.path.realpath(p))
                if d in dirs:
                    dirs.remove(d)
    return found


def check_compile_db(db_path, source_dir):
    root = os.path.realpath(source_dir)
    with open(db_path, encoding="utf-8") as f:
        commands = json.load(f)
    problems = set()
    for command in commands:
        tu = os.path.realpath(os.path.join(command.get("directory", "."), command["file"]))
        in_tree = tu.startswith(root + os.sep)
        rel = os.path.relpath(tu, root).replace(os.sep, "/") if in_tree else None
        unit = unit_of(rel)[0] if rel else None
        for d in include_dirs(command):
            if d == root:
                problems.add(f"{rel or tu}: the top of the tree is on the include path")
                continue
            # The benchmarks and the shared fuzz replay driver are built into every folder's targets.
            if unit in (None, "bench", "fuzz") or not os.path.isdir(d):
                continue
            if "internal" in d.split(os.sep):
                folders = [f for f in linked_folders(d) if f.startswith(root + os.sep)]
            elif d.startswith(root + os.sep) and "include" not in d.split(os.sep):
                folders = [d]  # a source folder named on the command line
            else:
                continue
            for folder in folders:
                owner = unit_of(os.path.relpath(folder, root).replace(os.sep, "/") + "/x")[0]
                if owner is not None and owner != unit:
                    problems.add(f"{rel}: compiled with the private headers of {owner}")
    return sorted(problems)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source-dir", default=os.path.join(os.path.dirname(__file__), ".."))
    parser.add_argument("--compile-db")
    args = parser.parse_args()
    problems = check_sources(args.source_dir)
    if args.compile_db:
        problems += check_compile_db(args.compile_db, args.source_dir)
    for p in problems:
        print(f"layering: {p}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
