#!/usr/bin/env python3
"""Checks the built program's image as the linker left it: a position-independent executable
with a read-only relocation segment (RELRO), that needs no shared library but the C library,
the loader and, with --shared-runtime, the C++ run-time, and that carries no demangler (the
C++ run-time's own terminate handler, which pulls it in, is left out), nor the C++ run-time's
locales (std::locale, which any std::ifstream or string stream pulls in). Each library more is
loaded by every submission, and a demangler is text that every start maps for nothing; the
locales' facets are vtables, data that the loader relocates at every start, pages that each
submission faults in.

With --static-pie (the release preset's link) it must be static-pie instead: no loader to
ask for (no INTERP segment) and no shared library at all, the C++ run-time linked in.

With --hardened, the program must also be built as FORMLETTER_HARDENING builds it: every symbol
bound at start (BIND_NOW), so that the loader can make the whole relocation segment read-only,
and the stack protector's or the fortified C library's checks linked in (__stack_chk_fail or a
__*_chk function).

usage: program_image_check.py PROGRAM [--shared-runtime] [--hardened]
Needs readelf (binutils). Exits 1 and names each fault found.
"""
import re
import subprocess
import sys

ALWAYS = (r"libc\.so\.\d+", r"ld-linux[-\w.]*\.so\.\d+")
RUNTIME = (r"libstdc\+\+\.so\.\d+", r"libgcc_s\.so\.\d+", r"libm\.so\.\d+")


def readelf(*arguments):
    return subprocess.run(["readelf", "-W", *arguments], check=True, stdout=subprocess.PIPE,
                          text=True).stdout


def faults(program, shared_runtime, hardened, static_pie=False):
    found = []
    segments = readelf("-l", program)
    if static_pie and re.search(r"^\s*INTERP\b", segments, re.M):
        found.append("not static-pie: it asks for a loader (INTERP)")
    if not re.search(r"^\s*Type:\s+DYN\b", readelf("-h", program), re.M):
        found.append("not position-independent: its ELF type is not DYN")
    dynamic = readelf("-d", program)
    if not re.search(r"\(FLAGS_1\).*\bPIE\b", dynamic):
        found.append("not marked PIE in its dynamic section")
    if not re.search(r"^\s*GNU_RELRO\b", segments, re.M):
        found.append("no GNU_RELRO segment")
    allowed = () if static_pie else ALWAYS + (RUNTIME if shared_runtime else ())
    for library in re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic):
        if not any(re.fullmatch(pattern, library) for pattern in allowed):
            found.append(f"needs the shared library {library}")
    symbols = readelf("-s", program)
    for name in ("__cxa_demangle", "__gcclibcxx_demangle_callback"):
        if re.search(rf"\s{re.escape(name)}(@\S*)?$", symbols, re.M):
            found.append(f"carries the demangler ({name})")
    if re.search(r"\s_ZNSt6locale\w*(@\S*)?$", symbols, re.M):
        found.append("carries the C++ run-time's locales (std::locale): a stream is used")
    if hardened:
        if not re.search(r"\(FLAGS\).*\bBIND_NOW\b|\(FLAGS_1\).*\bNOW\b", dynamic):
            found.append("binds its symbols lazily: no BIND_NOW, nor NOW in FLAGS_1")
        if not re.search(r"\s(__stack_chk_fail|__\w+_chk)(@\S*)?$", symbols, re.M):
            found.append("has neither the stack protector (__stack_chk_fail) nor a fortified call")
    return found


def main():
    options = sys.argv[2:]
    usage = "usage: program_image_check.py PROGRAM [--shared-runtime | --static-pie] [--hardened]"
    if (len(sys.argv) < 2 or
            any(option not in ("--shared-runtime", "--static-pie", "--hardened")
                for option in options) or
            ("--shared-runtime" in options and "--static-pie" in options)):
        print(usage, file=sys.stderr)
        return 2
    found = faults(sys.argv[1], "--shared-runtime" in options, "--hardened" in options,
                   "--static-pie" in options)
    for fault in found:
        print(f"{sys.argv[1]}: {fault}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
