#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own, or when the program's
units include one another in a circle. A unit is a header and its source file together
(cgi/reply.hpp and cgi/reply.cpp): a.cpp that includes b.hpp while b.cpp includes a.hpp is a
circle, though no header includes another. The layers, bottom first:

    base  <-  net  <-  http
    base  <-  net  <-  mail
    base  <-  net  <-  store
    base  <-  cgi
    {cgi, mail, http, store}  <-  settings  <-  checks
    settings  <-  delivery
    {checks, delivery}  <-  request

src/LAYER/ and tests/LAYER/ both belong to LAYER; tests/support/ and fuzz/ sit above them all.
Usage: check_layers.py ROOT       (and --self-test, which checks the rules on made-up files)
"""
import os
import re
import sys

LINKS = {
    "base": set(),
    "net": {"base"},
    "http": {"net"},
    "cgi": {"base"},
    "mail": {"net"},
    "store": {"net"},
    "settings": {"cgi", "mail", "http", "store"},
    "checks": {"settings"},
    "delivery": {"settings"},
    "request": {"checks", "delivery"},
}


def reachable(layer):
    """The layer and every layer below it, through the links."""
    seen = {layer}
    todo = [layer]
    while todo:
        for below in LINKS[todo.pop()]:
            if below not in seen:
                seen.add(below)
                todo.append(below)
    return seen


BELOW = {layer: reachable(layer) for layer in LINKS}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCE = (".hpp", ".cpp", ".h")


def layer_of(path):
    """The layer that a file of the tree, given relative to its root, belongs to, or None."""
    parts = path.split("/")
    if len(parts) >= 3 and parts[0] in ("src", "tests") and parts[1] in BELOW:
        return parts[1]
    return None


def unit_of(path):
    """A header and its source file are one unit: the path without its extension."""
    return os.path.splitext(path)[0]


def faults(files):
    """files: {relative path: its text}. Gives one line for each fault found."""
    found = []
    graph = {}
    for path, text in sorted(files.items()):
        own = layer_of(path)
        for name in INCLUDE.findall(text):
            target = name.split("/")[0]
            if target not in BELOW:
                continue  # a test's own support header, or a fuzz target's
            if own is not None and target not in BELOW[own]:
                found.append(f'{path}: includes "{name}", which is above the {own} layer')
            if path.startswith("src/"):
                source, target_unit = unit_of(path), unit_of("src/" + name)
                if source != target_unit:
                    graph.setdefault(source, []).append(target_unit)
    # The includes among the program's own files must not run in a circle.
    state = {}

    def visit(node, trail):
        state[node] = "open"
        for nxt in graph.get(node, []):
            if state.get(nxt) == "open":
                cycle = trail[trail.index(nxt):] + [nxt] if nxt in trail else [node, nxt]
                found.append("includes run in a circle: " + " -> ".join(cycle))
            elif nxt not in state:
                visit(nxt, trail + [nxt])
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            visit(node, [node])
    return found


def tree(root):
    files = {}
    for top in ("src", "tests", "fuzz"):
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if name.endswith(SOURCE):
                    full = os.path.join(folder, name)
                    with open(full, encoding="utf-8", errors="replace") as f:
                        files[os.path.relpath(full, root).replace(os.sep, "/")] = f.read()
    return files


def self_test():
    cases = [
        ({"src/mail/a.cpp": '#include "net/socket.hpp"\n#include "base/text.hpp"\n'}, 0),
        ({"src/base/a.hpp": '#include "request/policy.hpp"\n'}, 1),
        ({"src/net/a.cpp": '#include "mail/smtp_session.hpp"\n'}, 1),
        ({"src/cgi/a.cpp": '#include "net/socket.hpp"\n'}, 1),
        ({"src/mail/a.cpp": '#include "cgi/form.hpp"\n'}, 1),
        ({"tests/cgi/a_test.cpp": '#include "support/peer.hpp"\n#include "mail/x.hpp"\n'}, 1),
        ({"tests/support/a.cpp": '#include "request/request_flow.hpp"\n'}, 0),
        ({"src/mail/a.hpp": '#include "mail/b.hpp"\n', "src/mail/b.hpp": '#include "mail/a.hpp"\n'},
         1),
        # Each source includes the other's header: a circle between the two units.
        ({"src/cgi/a.cpp": '#include "cgi/a.hpp"\n#include "cgi/b.hpp"\n',
          "src/cgi/b.cpp": '#include "cgi/b.hpp"\n#include "cgi/a.hpp"\n'}, 1),
        # A source and its own header are one unit, not a circle.
        ({"src/cgi/a.cpp": '#include "cgi/a.hpp"\n', "src/cgi/a.hpp": ""}, 0),
        ({"src/checks/a.cpp": '#include "settings/policy.hpp"\n#include "http/x.hpp"\n'}, 0),
        ({"src/settings/a.cpp": '#include "checks/origins.hpp"\n'}, 1),
        ({"src/delivery/a.cpp": '#include "checks/origins.hpp"\n'}, 1),
        ({"src/http/a.cpp": '#include "mail/smtp_session.hpp"\n'}, 1),
        ({"src/mail/a.cpp": '#include "http/https_client.hpp"\n'}, 1),
    ]
    bad = 0
    for files, expected in cases:
        got = faults(files)
        if len(got) != expected:
            bad += 1
            print(f"self-test: {sorted(files)} gave {got}, expected {expected} fault(s)")
    return bad


def main():
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(1 if self_test() else 0)
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    found = faults(tree(sys.argv[1]))
    for line in found:
        print(line)
    if not found:
        print("every include points to its own layer or one below it, and none runs in a circle")
    sys.exit(1 if found else 0)


if __name__ == "__main__":
    main()
