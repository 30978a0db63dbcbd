# Sourced first by every suite under scripts/suites/ (and the scripts they run from there), so
# that each stands on the same footing and runs alone, from any folder, as scripts/test runs it:
#   - unset variables and failures inside a pipe are errors; whether a failing command ends
#     the suite (set -e) is each suite's own choice, since some gather a status over steps;
#   - the working folder is the project's root, which `root` names;
#   - `build` is the default build that the suite tests: FORMLETTER_BUILD (taken from the
#     root when relative), else build/ under the root; it is exported for what the suite runs.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../../.." || exit 1
root=$(pwd)
build=$(cd "$root" && realpath -m "${FORMLETTER_BUILD:-build}")
export FORMLETTER_BUILD="$build"

# A case that fails under wine gets this many runs in all, the failed ones shown, whether it
# is a unit test (ctest --repeat) or an end-to-end case (lib/run-e2e): under a full machine,
# wine now and then ends a test program with status 1 before it has printed a byte (seen about
# once in a few hundred starts). A case that fails for a reason of its own fails them all.
# Under qemu-user no start has been seen to fail so: its cases get one run.
runsUnderWine=3
runsUnderQemu=1

# requireTests: says how to build the tests and returns 1 when `build` holds none.
requireTests() {
    if [ ! -f "$build/CTestTestfile.cmake" ]; then
        echo "no tests built in $build: cmake --preset default && cmake --build --preset default"
        return 1
    fi
}

# e2ePrograms: sets the array `programs` to the default build's end-to-end test programs, which
# the suites for other builds run against those builds' formletter, or says that there are
# none and returns 1.
e2ePrograms() {
    local program
    programs=()
    for program in "$build"/tests/*_e2e_tests; do
        [ -x "$program" ] && programs+=("$program")
    done
    if [ "${#programs[@]}" -eq 0 ]; then
        echo "no end-to-end programs in $build/tests; build the default preset first"
        return 1
    fi
}

# dropSuiteVariables: unsets every FORMLETTER_* variable of this shell (FORMLETTER_BUILD, the
# suites chosen, the namespace's mark): the program refuses any such name that is no setting,
# and a web server hands it none of them. For a suite, or a subshell, that starts the program
# itself, before it sets the settings of its cases.
dropSuiteVariables() {
    local name
    for name in $(compgen -e); do
        [[ $name == FORMLETTER_* ]] && unset "$name"
    done
    return 0
}
