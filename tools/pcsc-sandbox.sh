#!/usr/bin/env bash
# Runs a command beside a private pcscd whose only reader driver is the virtual reader (vpcd),
# so that the whole PC/SC path can be exercised without touching the machine's own pcscd.
#
# Usage: tools/pcsc-sandbox.sh [--no-pcscd] [--] command [args...]
#
# The command runs in fresh mount, network and PID namespaces: /run is a private tmpfs (the
# daemon always takes /run/pcscd/pcscd.comm), the network holds only a loopback device (vpcd
# listens on every interface), and when the command ends every process it left behind ends with
# the namespace. The command sees:
#   PCSCLITE_CSOCK_NAME  the private daemon's socket
#   VPCD_PORT            the port of reader "Virtual PCD 00 00"; "Virtual PCD 00 01" is one above
#   PCSC_SANDBOX         1 (set also with --no-pcscd, where no daemon runs at all)
#   PCSC_SANDBOX_TMP     a scratch folder that vanishes with the namespace
# The exit status is the command's. Needs root, or unprivileged user namespaces.
set -euo pipefail

readonly vpcd_port=35963
readonly vpcd_driver=/usr/lib/pcsc/drivers/serial/libifdvpcd.so
readonly start_polls=500 # of 20 ms: pcscd is up in about 40 ms
readonly stop_polls=250

die() {
    echo "pcsc-sandbox: $*" >&2
    exit 125
}

if [ "${1:-}" != --inner ]; then
    [ $# -gt 0 ] || die "usage: $0 [--no-pcscd] [--] command [args...]"
    userns=()
    [ "$(id -u)" -eq 0 ] || userns=(--map-root-user)
    # --kill-child: when unshare itself is killed (a test time-out), the namespace's first
    # process dies and takes every other process of the namespace with it.
    exec unshare "${userns[@]}" --mount --propagation private --net --pid --fork --mount-proc \
        --kill-child -- "${BASH:-bash}" "$0" --inner "$@"
fi
shift

with_pcscd=1
while [ $# -gt 0 ]; do
    case "$1" in
    --no-pcscd) with_pcscd=0; shift ;;
    --) shift; break ;;
    *) break ;;
    esac
done
[ $# -gt 0 ] || die "no command given"

ip link set lo up
mount -t tmpfs -o mode=0755,size=16m pcsc-sandbox /run
mkdir -p /run/pcscd /run/pcsc-sandbox/reader.conf.d /run/pcsc-sandbox/tmp
export PCSC_SANDBOX=1 VPCD_PORT=$vpcd_port PCSC_SANDBOX_TMP=/run/pcsc-sandbox/tmp
export PCSCLITE_CSOCK_NAME=/run/pcscd/pcscd.comm

pcscd_pid=
stop_pcscd() {
    [ -n "$pcscd_pid" ] || return 0
    kill -TERM "$pcscd_pid" 2>/dev/null || true
    local i
    for ((i = 0; i < stop_polls; i++)); do
        kill -0 "$pcscd_pid" 2>/dev/null || break
        sleep 0.02
    done
    kill -KILL "$pcscd_pid" 2>/dev/null || true
    wait "$pcscd_pid" 2>/dev/null || true
    pcscd_pid=
}

if [ "$with_pcscd" -eq 1 ]; then
    [ -e "$vpcd_driver" ] || die "$vpcd_driver missing (package vsmartcard-vpcd)"
    # Server mode only: vpcd listens and the card connects to it.
    cat >/run/pcsc-sandbox/reader.conf.d/vpcd <<EOF
FRIENDLYNAME "Virtual PCD"
DEVICENAME   /dev/null:$vpcd_port
LIBPATH      $vpcd_driver
CHANNELID    $vpcd_port
EOF
    # Default log level only: the APDU and debug levels would log PINs.
    pcscd -f -c /run/pcsc-sandbox/reader.conf.d >/run/pcsc-sandbox/pcscd.log 2>&1 &
    pcscd_pid=$!
    for ((i = 0; i < start_polls; i++)); do
        [ -S "$PCSCLITE_CSOCK_NAME" ] && break
        kill -0 "$pcscd_pid" 2>/dev/null || break
        sleep 0.02
    done
    if [ ! -S "$PCSCLITE_CSOCK_NAME" ]; then
        cat /run/pcsc-sandbox/pcscd.log >&2
        stop_pcscd
        die "pcscd did not come up"
    fi
    # pcscd opens its socket before it adds the readers of its configuration: on a busy machine a
    # program started at once finds no reader yet. The reader is there once its driver listens.
    for ((i = 0; i < start_polls; i++)); do
        [ -n "$(ss -Hltn "sport = :$vpcd_port")" ] && break
        kill -0 "$pcscd_pid" 2>/dev/null || break
        sleep 0.02
    done
    if [ -z "$(ss -Hltn "sport = :$vpcd_port")" ]; then
        cat /run/pcsc-sandbox/pcscd.log >&2
        stop_pcscd
        die "the virtual reader did not come up"
    fi
fi

"$@" <&0 &
command_pid=$!
trap 'kill -TERM "$command_pid" 2>/dev/null' TERM INT HUP
status=0
while :; do
    wait "$command_pid" && status=0 || status=$?
    # A trapped signal interrupts wait; the command is still to be reaped.
    kill -0 "$command_pid" 2>/dev/null || break
done
trap - TERM INT HUP
stop_pcscd
exit "$status"
