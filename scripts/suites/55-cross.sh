#!/usr/bin/env bash
# Two more architectures: cross-compiles presets `aarch64` (little-endian) and `s390x`
# (big-endian) with Debian's cross compilers into build-aarch64/ and build-s390x/, wholly
# static, runs their unit tests under qemu-user, then runs the end-to-end programs of the
# default build against each one's formletter under qemu-user. The form decoding and the wrap
# read 8 and 64 bytes at a time, so the big-endian run shows that they hold in either byte
# order.
# packages: g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user googletest locales python3-aiosmtpd postfix libssl-dev:arm64 libidn2-dev:arm64 libunistring-dev:arm64 sasl2-bin libsasl2-modules tinyproxy-bin
# unpacked: libssl-dev:s390x libidn2-dev:s390x libunistring-dev:s390x
. "$(dirname "$0")/lib/prelude.sh"
architectures=(aarch64 s390x)

e2ePrograms || exit 1
# The target's libraries that the machine cannot install beside its own, named above.
scripts/unpack-packages $(sed -n 's/^# unpacked: //p' scripts/suites/55-cross.sh) || exit 1

for arch in "${architectures[@]}"; do
    if ! command -v "qemu-$arch" >/dev/null && ! command -v "qemu-$arch-static" >/dev/null; then
        echo "no qemu-$arch to run the $arch build's tests (install qemu-user)"
        exit 1
    fi
done

# The end-to-end programs wait on their peers far more than they compute (one case waits out
# the 60 s reply limit), so each architecture's run goes on in the background from the end
# of its build, in a private network namespace of its own.
endToEnd() {
    local arch=$1 qemu
    qemu=$(sed -n 's/^FORMLETTER_QEMU:FILEPATH=//p' "build-$arch/CMakeCache.txt")
    scripts/in-netns scripts/suites/lib/run-e2e "$runsUnderQemu" "$qemu $root/build-$arch/formletter" \
        "${programs[@]}"
}
runs=()
# Stops the suite, once the end-to-end runs already started have ended.
fail() {
    echo "$1"
    wait
    exit 1
}

# The linker warns at every link that a static program's name lookup would want this glibc's
# shared libraries at run time for lookup modules other than files and DNS, which glibc has
# built in; the build's output is shown only when it fails, so the notes stay off the log.
for arch in "${architectures[@]}"; do
    echo "-- building (preset $arch)"
    mkdir -p "build-$arch"
    log="build-$arch/build.log"
    if ! { cmake --preset "$arch" && cmake --build --preset "$arch" -j "$(nproc)"; } >"$log" 2>&1; then
        cat "$log"
        fail "the $arch build failed"
    fi
    # The program must need nothing of the target's at run time, and be of the byte order
    # this run is meant to test.
    header=$(readelf -h "build-$arch/formletter")
    order=$(sed -n 's/^ *Data: *.*, \(.*\) endian$/\1/p' <<<"$header")
    echo "-- build-$arch/formletter: $(sed -n 's/^ *Machine: *//p' <<<"$header"), $order-endian"
    if readelf -l "build-$arch/formletter" | grep -q INTERP; then
        fail "build-$arch/formletter is not wholly static"
    fi
    if [ "$arch" = s390x ] && [ "$order" != big ]; then
        fail "build-s390x/formletter is not big-endian"
    fi
    endToEnd "$arch" >"build-$arch/e2e.log" 2>&1 &
    runs+=($!)
done
status=0

# glibc's compiled locales are in the build machine's byte order, where the big-endian
# programs find none and skip the test that needs a foreign one; they get one of their own.
locales="$root/build-s390x/locales"
if [ ! -d "$locales/de_DE.UTF-8" ]; then
    mkdir -p "$locales"
    localedef --big-endian -i de_DE -f UTF-8 "$locales/de_DE.UTF-8" ||
        { echo "localedef could not make a big-endian de_DE.UTF-8"; status=1; }
fi
for arch in "${architectures[@]}"; do
    echo "-- unit tests of $arch under qemu-user"
    own=()
    [ "$arch" != s390x ] || own=(LOCPATH="$locales")
    env "${own[@]}" ctest --test-dir "build-$arch" --output-on-failure -j "$(nproc)" \
        --timeout 600 || status=1
done

for index in "${!architectures[@]}"; do
    wait "${runs[$index]}" || status=1
    cat "build-${architectures[$index]}/e2e.log"
done
exit $status
