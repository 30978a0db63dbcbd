#!/usr/bin/env bash
# The Windows build: cross-compiles preset `windows` (mingw-w64) into build-windows/, runs its
# unit tests under wine, then runs the POSIX end-to-end programs of the default build against
# build-windows/formletter.exe under wine, so both builds meet the same cases and bytes, and
# checks the Date header's zone when it comes from the machine's own zone.
# packages: g++-mingw-w64-x86-64 wine wine64 googletest python3-aiosmtpd postfix sasl2-bin libsasl2-modules tinyproxy-bin
. "$(dirname "$0")/lib/prelude.sh"
windows="$root/build-windows"

echo "-- building (preset windows)"
if ! { cmake --preset windows >/dev/null && cmake --build --preset windows; }; then
    echo "the Windows build failed"
    exit 1
fi

# The .exe is the whole installation: it may import only DLLs that every Windows has (normaliz,
# for IdnToAscii, since Vista; ws2_32, Windows Sockets 2 with getaddrinfo for IPv6, since XP;
# advapi32, whose random source the stack protector's guard comes from).
imports=$(x86_64-w64-mingw32-objdump -p "$windows/formletter.exe" | sed -n 's/^\s*DLL Name: //p')
echo "-- formletter.exe imports: $(echo $imports)"
if echo "$imports" | grep -qviE '^(kernel32|advapi32|msvcrt|ws2_32|secur32|crypt32|normaliz)\.dll$'; then
    echo "formletter.exe needs a DLL that Windows does not bring"
    exit 1
fi

# The prefix the toolchain gave the tests, so that ctest and this script share one.
WINEPREFIX=$(sed -n 's/^FORMLETTER_WINEPREFIX:PATH=//p' "$windows/CMakeCache.txt")
export WINEPREFIX="${WINEPREFIX:-$windows/wine-prefix}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

. scripts/suites/windows/wine.sh
# Wine keeps its server's folder (wine-XXXXXX) in the temporary folder, and the tests make
# their files there too: all of it goes into one folder of the suite's own, removed at the end.
scratch=$(mktemp -d)
chmod 755 "$scratch"  # the mail server fixtures' own users (postfix) work in it too
export TMPDIR=$scratch
trap 'stopWine; rm -rf "$scratch"' EXIT

# The first start builds the prefix (a Windows installation, about 10 s); later runs reuse it.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "-- creating the wine prefix $WINEPREFIX"
    if ! timeout 300 wineboot -i >/dev/null 2>&1; then
        echo "wine could not create its prefix"
        exit 1
    fi
fi

status=0

echo "-- unit tests under wine"
stopWine
startWine
# A test that fails gets more starts, as every case under wine does (lib/prelude.sh).
ctest --test-dir "$windows" --output-on-failure -j "$(nproc)" --timeout 600 \
    --repeat "until-pass:$runsUnderWine" || status=1
stopWine

e2ePrograms || exit 1

# Wine makes its sockets in wineserver, so the server must live in the tests' private network
# namespace: one started outside would connect the program to the host's port 25. The runner
# stops any server of the prefix before its first run, so the one the program starts is in
# here. One namespace holds every program, run one after another.
echo "-- end-to-end tests against formletter.exe under wine"
scripts/in-netns scripts/suites/windows/e2e-under-wine "$windows/formletter.exe" "${programs[@]}" ||
    status=1

# A web server does not set TZ, so the Date header's zone comes from the machine's own zone,
# which wine takes from the host. A private mount namespace gives the machine another zone,
# with half an hour in its offset, for this check alone; the reference is date(1).
echo "-- the Date zone from the machine's own zone, under wine"
ownMounts=(unshare -m)
[ "$(id -u)" -eq 0 ] || ownMounts=(unshare -rm)
for zone in America/St_Johns Asia/Kolkata; do
    if ! env -u TZ "${ownMounts[@]}" -- sh -c 'mount --bind "/usr/share/zoneinfo/$1" /etc/localtime &&
            exec scripts/in-netns scripts/suites/windows/date-zone-under-wine "$1" "$2"' \
            zone-check "$zone" "$windows/formletter.exe"; then
        echo "the Date zone under wine differs from the machine's zone $zone"
        status=1
    fi
done

exit $status
