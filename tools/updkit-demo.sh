#!/usr/bin/env bash
# The update library at work: the caller program runs checkVeskor for its own file against the
# loopback update server (tools/testservers/updateserver.py) on its fixed ports, in a network
# namespace of its own, with certificates made here by the openssl command.
#
# Usage: tools/updkit-demo.sh BUILD_DIR      (needs root or unprivileged user namespaces)
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

if [ "${UPDKIT_DEMO_INNER:-}" != 1 ]; then
    unshare_args=(--net)
    [ "$(id -u)" = 0 ] || unshare_args+=(--map-root-user)
    exec env UPDKIT_DEMO_INNER=1 unshare "${unshare_args[@]}" "$0" "$build"
fi

ip link set lo up
work=$(mktemp -d)
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out cacert.pem -days 2 \
    -subj "/CN=updkit demo CA" -addext "basicConstraints=critical,CA:TRUE" 2>/dev/null
for leaf in server client; do
    openssl req -newkey rsa:2048 -nodes -keyout $leaf.key -out $leaf.csr -subj "/CN=localhost" \
        2>/dev/null
    printf 'subjectAltName=DNS:localhost\n' >$leaf.ext
    openssl x509 -req -in $leaf.csr -CA cacert.pem -CAkey ca.key -CAcreateserial -days 2 \
        -extfile $leaf.ext -out $leaf.pem 2>/dev/null
done
cat client.pem client.key >ssl.pem

cat >config.json <<'JSON'
{"timestamp": "now",
 "clientversion": {"download": "0"},
 "configinfo": {"message": "ok", "product": "=request",
                "portalserver": "portal.webdesk.example:443", "startpage": "/portal/start.html"}}
JSON
python3 -u "$here/testservers/updateserver.py" --port 9112 --port 9111 --port 10000 \
    --cert server.pem --key server.key --config config.json --log requests.log >server.out &
server_pid=$!
for _ in $(seq 100); do grep -q READY server.out 2>/dev/null && break; sleep 0.1; done

caller=$build/tools/updkitcaller/updkit-caller
UPDKIT_SERVER_HOST=localhost QT_QPA_PLATFORM=offscreen "$caller" --silent "$caller" |
    grep -E '^(result|status|portal server|start page):'
echo "requests served: $(wc -l <requests.log)"
