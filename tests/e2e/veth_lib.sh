# Sourced by the end-to-end tests over veth: two network namespaces joined by a veth pair, made
# for this run only and removed at exit, and a `quorvel simulate` served at one end.
#
#   veth_setup PREFIX             makes them, or skips the test (exit 77) where that is not
#                                 possible; sets ns_sim, ns_master, veth_sim, veth_master and
#                                 work (a temporary folder, removed at exit)
#   veth_start_simulator QUORVEL OPTIONS
#                                 serves the segment on veth_sim; returns once it printed "ready"
#                                 (output in $work/sim.out, $work/sim.err), else fails the test
#   veth_stop_simulator           SIGTERM; returns the simulator's exit status, fails the test
#                                 when it does not stop

VETH_SKIP=77
VETH_READY_TENTHS=100  # 10 s for "ready"
VETH_STOP_TENTHS=50    # 5 s for a clean exit after SIGTERM
VETH_SIM_PRIORITY=50   # SCHED_FIFO priority of the simulator, where the machine allows it

sim_pid=
work=

veth_skip() {
    echo "SKIPPED: $* (end-to-end veth test not run)" >&2
    exit "$VETH_SKIP"
}

veth_cleanup() {
    if [[ -n $sim_pid ]] && kill -0 "$sim_pid" 2>/dev/null; then
        kill -KILL "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    ip netns del "$ns_sim" 2>/dev/null || true
    ip netns del "$ns_master" 2>/dev/null || true
    [[ -z $work ]] || rm -rf "$work"
}

veth_setup() {
    [[ $(id -u) -eq 0 ]] || veth_skip "creating network namespaces needs root"
    command -v ip >/dev/null 2>&1 || veth_skip "the 'ip' command (iproute2) is missing"
    # Names unique to this run, so that parallel runs do not collide (interface names: 15 chars).
    local tag
    tag=$(printf '%05x%04x' "$(($$ % 1048576))" "$((RANDOM % 65536))")
    ns_sim="quorvel-$1-sim-$tag"
    ns_master="quorvel-$1-master-$tag"
    veth_sim="${1:0:2}s$tag"
    veth_master="${1:0:2}m$tag"
    work=$(mktemp -d)
    trap veth_cleanup EXIT

    ip netns add "$ns_sim" 2>/dev/null || veth_skip "cannot create network namespaces"
    ip netns add "$ns_master" 2>/dev/null || veth_skip "cannot create network namespaces"
    ip -n "$ns_sim" link add "$veth_sim" type veth peer name "$veth_master" netns "$ns_master" \
        2>/dev/null || veth_skip "cannot create a veth pair"
    local ns dev
    for ns in "$ns_sim" "$ns_master"; do
        dev=$veth_sim
        [[ $ns == "$ns_master" ]] && dev=$veth_master
        # No IPv6 chatter on the test link.
        ip netns exec "$ns" sysctl -qw "net.ipv6.conf.$dev.disable_ipv6=1" 2>/dev/null || true
        ip -n "$ns" link set "$dev" up || { echo "FAIL: cannot bring $dev up" >&2; exit 1; }
    done
}

veth_start_simulator() {
    # An earlier run's "ready" must not be taken for this one's.
    rm -f "$work/sim.out" "$work/sim.err"
    # The simulated slaves answer within microseconds, as real ones do, only while the simulator
    # gets a processor at once: on a busy machine it can wait several milliseconds, longer than
    # the master's reply timeout, and a correct read-back then fails. It sleeps between frames
    # (a few percent of a core), so a real-time priority costs the rest of the machine nothing.
    local realtime=()
    if command -v chrt >/dev/null 2>&1 && chrt -f "$VETH_SIM_PRIORITY" true 2>/dev/null; then
        realtime=(chrt -f "$VETH_SIM_PRIORITY")
    fi
    ip netns exec "$ns_sim" "${realtime[@]}" "$1" simulate "$veth_sim" "$2" \
        >"$work/sim.out" 2>"$work/sim.err" &
    sim_pid=$!
    local step
    for ((step = 0; step < VETH_READY_TENTHS; step++)); do
        grep -qx ready "$work/sim.out" 2>/dev/null && return 0
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.1
    done
    cat "$work/sim.out" "$work/sim.err" >&2
    echo "FAIL: quorvel simulate did not print ready" >&2
    exit 1
}

veth_stop_simulator() {
    kill -TERM "$sim_pid"
    local step
    for ((step = 0; step < VETH_STOP_TENTHS; step++)); do
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$sim_pid" 2>/dev/null; then
        echo "FAIL: quorvel simulate did not stop on SIGTERM" >&2
        exit 1
    fi
    local status=0
    wait "$sim_pid" || status=$?
    sim_pid=
    return "$status"
}
