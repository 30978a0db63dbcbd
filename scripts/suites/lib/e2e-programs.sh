# Sourced by the suites that run the default build's end-to-end programs against another
# build's formletter.
#
# e2ePrograms BUILD: sets the array `programs` to BUILD's end-to-end test programs, or says
# that there are none and returns 1.
e2ePrograms() {
    local program
    programs=()
    for program in "$1"/tests/*_e2e_tests; do
        [ -x "$program" ] && programs+=("$program")
    done
    if [ "${#programs[@]}" -eq 0 ]; then
        echo "no end-to-end programs in $1/tests; build the default preset first"
        return 1
    fi
}
