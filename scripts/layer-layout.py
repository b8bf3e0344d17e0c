#!/usr/bin/env python3
"""Keeps every library layer split into a public include folder and private sources.

A header is public when code outside its layer includes it (another layer, a program, the
application), or when a public header includes it. Public headers live in
<layer>/include/<layer>/ and are included as "<layer>/Name.h"; everything else lives in
<layer>/src/. Inside src/ a private header is included as "Name.h"; the layer's own tests,
fuzz targets and the benchmarks reach internals only as "<layer>/src/Name.h", so every such
use is visible at the include line.

Run from the repository root after adding files at a layer's top level; it moves them with
git mv and rewrites the include lines. --check reports what it would change and exits 1 if
anything is out of place.
"""
import os
import re
import subprocess
import sys

LAYERS = ["platform", "transport", "protocol", "devclient", "player"]
SOURCE_EXT = (".h", ".hpp", ".cpp", ".c", ".cc")
INCLUDE_RE = re.compile(r'^(\s*#\s*include\s+")([^"]+)(")', re.M)
# Folders of a layer that may use its internals.
INTERNAL_DIRS = ("tests", "fuzz")


def tracked_files():
    out = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard"],
                         check=True, capture_output=True, text=True).stdout.split("\n")
    return [f for f in out if f.endswith(SOURCE_EXT) and os.path.exists(f)]


def layer_of(path):
    first = path.split("/", 1)[0]
    return first if first in LAYERS else None


def is_internal_user(path, layer):
    """Own tests and fuzz targets, and the benchmarks, may include a layer's internals."""
    if path.startswith("bench/"):
        return True
    parts = path.split("/")
    return parts[0] == layer and len(parts) > 2 and parts[1] in INTERNAL_DIRS


def header_location(layer, name, public):
    return f"{layer}/include/{layer}/{name}" if public else f"{layer}/src/{name}"


def collect_headers(files):
    """Maps (layer, header name) to its current path, for the headers of the library proper."""
    headers = {}
    for f in files:
        layer = layer_of(f)
        if not layer or not f.endswith((".h", ".hpp")):
            continue
        rest = f.split("/")[1:]
        if rest[0] in INTERNAL_DIRS:
            continue
        if len(rest) == 1 or rest[:2] == ["include", layer] and len(rest) == 3 or \
                rest[0] == "src" and len(rest) == 2:
            headers[(layer, rest[-1])] = f
    return headers


def resolve(include, including_path, headers):
    """Which library header an include line names, as (layer, name), or None."""
    parts = include.split("/")
    if len(parts) == 2 and (parts[0], parts[1]) in headers:
        return (parts[0], parts[1])
    if len(parts) == 3 and parts[1] == "src" and (parts[0], parts[2]) in headers:
        return (parts[0], parts[2])
    if len(parts) == 1:
        layer = layer_of(including_path)
        if layer and (layer, parts[0]) in headers:
            here = os.path.dirname(including_path)
            if os.path.normpath(os.path.join(here, parts[0])) == headers[(layer, parts[0])]:
                return (layer, parts[0])
    return None


def main():
    check = "--check" in sys.argv
    files = tracked_files()
    headers = collect_headers(files)
    texts = {f: open(f, encoding="utf-8", errors="surrogateescape").read() for f in files}

    includes = {f: [resolve(m.group(2), f, headers) for m in INCLUDE_RE.finditer(texts[f])]
                for f in files}

    public = set()
    for f in files:
        for key in includes[f]:
            if key and layer_of(f) != key[0] and not is_internal_user(f, key[0]):
                public.add(key)
    # A public header's own includes are public too.
    changed = True
    while changed:
        changed = False
        for key in list(public):
            for inner in includes[headers[key]]:
                if inner and inner[0] == key[0] and inner not in public:
                    public.add(inner)
                    changed = True

    moves = {}
    for f in files:
        layer = layer_of(f)
        if not layer:
            continue
        rest = f.split("/")[1:]
        if rest[0] in INTERNAL_DIRS:
            continue
        name = rest[-1]
        if f.endswith((".h", ".hpp")):
            if headers.get((layer, name)) != f:
                continue
            target = header_location(layer, name, (layer, name) in public)
        elif len(rest) == 1 or rest[0] == "src" and len(rest) == 2:
            target = f"{layer}/src/{name}"
        else:
            continue
        if target != f:
            moves[f] = target

    def new_path(p):
        return moves.get(p, p)

    rewrites = {}
    for f in files:
        text = texts[f]
        dest = new_path(f)

        def fix(m):
            key = resolve(m.group(2), f, headers)
            if not key:
                return m.group(0)
            layer, name = key
            if key in public:
                spelled = f"{layer}/{name}"
            elif dest.startswith(f"{layer}/src/"):
                spelled = name
            else:
                spelled = f"{layer}/src/{name}"
            return m.group(1) + spelled + m.group(3)

        new_text = INCLUDE_RE.sub(fix, text)
        if new_text != text:
            rewrites[f] = new_text

    violations = []
    for f in files:
        for key in includes[f]:
            if key and key not in public and layer_of(f) != key[0] and not is_internal_user(f, key[0]):
                violations.append((f, key))

    if check:
        for src, dst in sorted(moves.items()):
            print(f"move {src} -> {dst}")
        for f in sorted(rewrites):
            print(f"rewrite includes in {f}")
        return 1 if moves or rewrites else 0

    for f, text in rewrites.items():
        with open(f, "w", encoding="utf-8", errors="surrogateescape") as out:
            out.write(text)
    for src, dst in sorted(moves.items()):
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        tracked = subprocess.run(["git", "ls-files", "--error-unmatch", src],
                                 capture_output=True).returncode == 0
        if tracked:
            subprocess.run(["git", "mv", src, dst], check=True)
        else:
            os.rename(src, dst)
    for layer in LAYERS:
        names = sorted(n for (l, n) in public if l == layer)
        print(f"{layer}: {len(names)} public headers: {' '.join(names)}")
    for f, key in violations:
        print(f"layering: {f} includes {key[0]}/{key[1]}, which is private", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
