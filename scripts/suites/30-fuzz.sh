#!/usr/bin/env bash
# Each fuzz target for a few seconds from its seed corpus (about 75 s in all, two at a time):
# a smoke run that replays every committed case. scripts/fuzz runs them for longer.
# packages: clang libclang-rt-14-dev
. "$(dirname "$0")/lib/prelude.sh"
set -e
scripts/fuzz --seconds 15 --jobs 2
