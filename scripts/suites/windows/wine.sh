# Sourced by the Windows suite and its scripts under scripts/suites/windows/: the one way they
# start and stop wine's server for the WINEPREFIX in force.

# Starts one persistent server, and wine's own services with no stream of ours, so that no
# test process forks them and holds a caller's pipes open through them. Returns 1 when the
# server cannot start.
startWine() {
    wineserver -p || return 1
    timeout 120 wine cmd /c exit >/dev/null 2>&1
    return 0
}

# Stops the server and waits, at most 30 s, until it has ended; never fails.
stopWine() {
    wineserver -k 2>/dev/null
    timeout 30 wineserver -w 2>/dev/null
    return 0
}
