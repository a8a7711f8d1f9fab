#!/usr/bin/env bash
# Installs every Debian package the project needs to build and test. Idempotent: when all
# packages are present it only checks and returns.
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake ninja-build clang libclang-rt-14-dev lld clang-format git
    # libraries
    qt6-base-dev libssl-dev openssl libpcsclite-dev libc-ares-dev pkg-config
    # browser engine, translations and the displays of the GUI tests
    qt6-webengine-dev qt6-webchannel-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
    libgl-dev xvfb xauth fonts-dejavu-core
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev python3 python3-cryptography
    # card reader bench: pcscd with the virtual reader, an independent client and card
    pcscd vsmartcard-vpcd vsmartcard-vpicc opensc python3-pycryptodome iproute2 util-linux
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages (${missing[*]}); run as root" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
