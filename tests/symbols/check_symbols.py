#!/usr/bin/env python3
"""What a library shows the programs that link it, against its public header.

check_symbols.py shared LIBRARY.so HEADER...
    The dynamic symbol table defines exactly the functions the headers declare (each
    overload once), nothing else.
check_symbols.py archive LIBRARY.a [HEADER...]
    Every global symbol the archive defines is a function the headers declare, carries
    the prefix spotlights_, or is the standard library's own template code (weak, in std::
    or __gnu_cxx::, the same in every program that instantiates it).
"""
import collections
import re
import subprocess
import sys


def declared_functions(headers):
    """Names of the functions declared, not defined, at the headers' top level, once per
    declaration (so overloads count)."""
    names = []
    for path in headers:
        text = open(path, encoding="utf-8").read()
        text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
        text = re.sub(r"//[^\n]*", " ", text)
        text = re.sub(r"^\s*#[^\n]*", " ", text, flags=re.M)
        depth = 0
        statement = ""
        for ch in text:
            if ch == "{":
                if depth == 0:
                    statement = ""  # a definition or a type: nothing exported by name
                depth += 1
            elif ch == "}":
                depth -= 1
            elif depth == 0:
                if ch == ";":
                    name = function_name(statement)
                    if name:
                        names.append(name)
                    statement = ""
                else:
                    statement += ch
    return names


def function_name(statement):
    words = statement.split()
    if not words or words[0] in ("using", "typedef", "struct", "class", "enum", "template"):
        return None
    match = re.search(r"\b([A-Za-z_]\w*)\s*\(", statement)
    if not match:
        return None
    before = statement[: match.start()].split()
    if any(w in ("inline", "constexpr", "static") for w in before):
        return None
    return match.group(1)


def defined_symbols(path, dynamic):
    """(binding letter, raw name, demangled name) of each global symbol defined."""
    args = ["nm", "--defined-only", "-D" if dynamic else "-g", path]
    lines = subprocess.run(args, check=True, capture_output=True, text=True).stdout.splitlines()
    entries = []
    for line in lines:
        parts = line.split()
        if len(parts) == 3:
            entries.append((parts[1], parts[2]))
    raw = [name for _, name in entries]
    demangled = subprocess.run(["c++filt"], input="\n".join(raw), check=True,
                               capture_output=True, text=True).stdout.splitlines()
    return [(kind, name, pretty) for (kind, name), pretty in zip(entries, demangled)]


def base_name(demangled):
    return demangled.split("(", 1)[0]


def main():
    mode, library, headers = sys.argv[1], sys.argv[2], sys.argv[3:]
    declared = collections.Counter(declared_functions(headers))
    faults = []
    if mode == "shared":
        exported = collections.Counter(base_name(pretty)
                                       for _, _, pretty in defined_symbols(library, True))
        for name in sorted(set(declared) | set(exported)):
            if exported[name] != declared[name]:
                faults.append(f"{name}: declared {declared[name]} times, exported "
                              f"{exported[name]} times")
    elif mode == "archive":
        for kind, raw, pretty in defined_symbols(library, False):
            if base_name(pretty) in declared or raw.startswith("spotlights_"):
                continue
            if kind in "WVu" and re.match(r"(typeinfo (name )?for |vtable for )?(std|__gnu_cxx)::",
                                          pretty):
                continue
            faults.append(f"{kind} {pretty}")
    else:
        sys.exit(f"unknown mode {mode}")
    for fault in faults:
        print(fault)
    if faults:
        sys.exit(f"{library}: {len(faults)} symbols beyond the public headers")
    print(f"{library}: ok")


if __name__ == "__main__":
    main()
