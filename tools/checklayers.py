#!/usr/bin/env python3
# Started through a shell (sh or bash tools/checklayers.py), the next line hands over to python3.
''''exec python3 "$0" "$@" # '''
"""Checks that the engine's includes run down the stack of areas in engine/areas.txt.

    tools/checklayers.py                  every #include of the engine's sources and headers
    tools/checklayers.py --objects DIR    instead: no object file under DIR but the statics unit has
                                          a dynamic initialiser
    tools/checklayers.py --root DIR       check the source tree at DIR instead of this one

A file's area is its folder (engine/api/src/<area>, engine/core/src/<area>,
engine/core/include/<area>; engine/pluginmanager, engine/queltaphysicsmodule and
engine/api/src/actions are areas of their own); an installed header's area is given by the
[headers] table. An include fails when it reaches an area the including area does not declare,
or when it names a private header without its area. Each failure names the file and the line.
"""

import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
AREAS_FILE = os.path.join("engine", "areas.txt")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# The one unit whose static objects are built in a fixed order.
STATICS_UNIT = "qelapistatics.cpp"
# The registry of service objects: forward declarations only, open to every area.
COMMON_HEADERS = {"qelapiquelta.hpp"}
# The umbrella header is for hosts.
HOST_ONLY_HEADERS = {"Quelta.hpp"}


def read_areas(root):
    order, deps, headers = [], {}, {}
    errors = []
    section = None
    with open(os.path.join(root, AREAS_FILE), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            if line.startswith("["):
                section = line.strip("[]")
                continue
            name, _, rest = line.partition(":")
            name = name.strip()
            if section == "areas":
                below = set(order)
                for dep in rest.split():
                    if dep not in below:
                        errors.append(f"{AREAS_FILE}:{number}: area {name} declares {dep}, "
                                      "which is not an area below it")
                order.append(name)
                deps[name] = set(rest.split())
            elif section == "headers":
                if name not in deps:
                    errors.append(f"{AREAS_FILE}:{number}: unknown area {name}")
                for header in rest.split():
                    headers[header + ".hpp"] = name
    return order, deps, headers, errors


def area_of(path, headers):
    """The area of a file given relative to the root, None outside the engine."""
    parts = path.split("/")
    if parts[:3] == ["shared", "include", "engine"]:
        return headers.get(parts[3], "")
    if parts[:3] == ["shared", "include", "queltaphysicsmodule"]:
        return "physicsmodule"
    if parts[0] != "engine" or len(parts) < 3:
        return None
    if parts[1] == "pluginmanager":
        return "pluginmanager"
    if parts[1] == "queltaphysicsmodule":
        return "physicsmodule"
    if parts[1:3] in (["api", "src"], ["core", "src"], ["core", "include"]) and len(parts) > 4:
        return parts[3]
    return ""


def engine_files(root):
    out = []
    for top in ("engine", os.path.join("shared", "include")):
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if name.endswith((".cpp", ".hpp", ".h", ".inc")):
                    out.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return sorted(out)


def resolve(root, including, quote, name):
    """The engine file an include names, relative to the root, or None for other libraries."""
    candidates = []
    if quote == '"':
        candidates.append(os.path.join(os.path.dirname(including), name))
    first = name.split("/", 1)[0]
    if first in ("engine", "queltaphysicsmodule"):
        candidates.append(os.path.join("shared", "include", name))
    elif first == "actions":
        candidates.append(os.path.join("engine", "api", "src", name))
    else:
        candidates.append(os.path.join("engine", "core", "include", name))
    for candidate in candidates:
        candidate = os.path.normpath(candidate).replace(os.sep, "/")
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def check_includes(root):
    order, deps, headers, errors = read_areas(root)
    private = {}
    for folder, _, names in os.walk(os.path.join(root, "engine")):
        for name in names:
            if name.endswith((".hpp", ".h", ".inc")):
                private.setdefault(name, []).append(name)
    for path in engine_files(root):
        name = os.path.basename(path)
        if name in HOST_ONLY_HEADERS:
            continue
        area = area_of(path, headers)
        if name in COMMON_HEADERS:
            area = None
        elif area == "":
            errors.append(f"{path}: not in any area of {AREAS_FILE}")
            continue
        elif area not in deps and area is not None:
            errors.append(f"{path}: folder {area} is not an area of {AREAS_FILE}")
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                quote, included = match.groups()
                if os.path.basename(included) in HOST_ONLY_HEADERS:
                    errors.append(f"{path}:{number}: includes {included}, which is for hosts only")
                    continue
                target = resolve(root, path, quote, included)
                if target is None:
                    if os.path.basename(included) in private:
                        errors.append(f"{path}:{number}: includes {included} without naming its area")
                    continue
                if os.path.basename(target) in COMMON_HEADERS or area is None:
                    continue
                target_area = area_of(target, headers)
                if target_area == area:
                    continue
                if target_area not in deps:
                    errors.append(f"{path}:{number}: includes {included}, which is in no area")
                elif target_area in deps[area]:
                    continue
                elif order.index(target_area) > order.index(area):
                    errors.append(f"{path}:{number}: area {area} includes {included} of area "
                                  f"{target_area}, up the stack")
                else:
                    errors.append(f"{path}:{number}: area {area} includes {included} of area "
                                  f"{target_area}, which it does not declare")
    return errors


# GCC names a unit's dynamic initialiser _GLOBAL__sub_I_<unit>; the sanitizers add their own with a
# priority number (_GLOBAL__sub_I_00099_...), which register instrumentation, not our objects.
DYNAMIC_INIT = re.compile(r"\b_GLOBAL__sub_I_(?!\d{5}_)\S+")


def check_objects(directory):
    errors = []
    found = 0
    for folder, _, names in os.walk(directory):
        for name in names:
            if not name.endswith(".o"):
                continue
            found += 1
            path = os.path.join(folder, name)
            if os.path.basename(path).startswith(STATICS_UNIT):
                continue
            symbols = subprocess.run(["nm", "--defined-only", path], capture_output=True,
                                     text=True, check=True).stdout
            for symbol in DYNAMIC_INIT.findall(symbols):
                errors.append(f"{os.path.relpath(path, directory)}: dynamic initialiser {symbol}; "
                              f"static objects with constructors belong in {STATICS_UNIT}")
    if found == 0:
        errors.append(f"{directory}: no object files")
    return errors


def option(argv, name):
    if name not in argv:
        return None
    index = argv.index(name)
    if index + 1 >= len(argv):
        raise ValueError(name)
    return argv[index + 1]


USAGE = """usage: checklayers.py [--root DIR] [--objects DIR]
Fails on an include of the engine that goes up the stack of areas (engine/areas.txt) or into an
undeclared area; with --objects, on an object file below DIR other than the statics unit that has a
dynamic initialiser."""


def main(argv):
    if "--help" in argv or "-h" in argv:
        print(USAGE)
        return 0
    try:
        root = option(argv, "--root") or ROOT
        objects = option(argv, "--objects")
    except ValueError:
        print(USAGE, file=sys.stderr)
        return 2
    if objects:
        errors = check_objects(objects)
    elif not os.path.isfile(os.path.join(root, AREAS_FILE)):
        print(f"{root}: no {AREAS_FILE}", file=sys.stderr)
        return 2
    else:
        errors = check_includes(root)
    for error in errors:
        print(error)
    if errors:
        print(f"layer check FAILED: {len(errors)} problem(s)")
        return 1
    print("layer check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
