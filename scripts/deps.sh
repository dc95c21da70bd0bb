#!/usr/bin/env bash
# Installs the Debian packages needed to build and test, if any is missing.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev nlohmann-json3-dev
          libsystemd-dev systemd file scdoc passwd util-linux lintian libmnl-dev
          libbenchmark-dev iproute2 iputils-ping bc libcli11-dev libfmt-dev python3
          libpcap-dev openvswitch-switch tshark jq)
# openvswitch-switch and tshark are peers of the OAM tests (each test starts
# its own Open vSwitch, examples/ovs-private.sh); jq reads JSON in the labs.
# Packages of optional steps, named as arguments: "fuzz" builds the fuzz
# targets with clang and its libFuzzer runtime; "containers" builds and runs
# the container image (scripts/image.sh, its test); "scale" runs the peer of
# bench/scale.sh.
for step in "$@"; do
  case $step in
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    containers) packages+=(buildah podman runc) ;;
    scale) packages+=(openvswitch-switch procps) ;;
    *) echo "deps.sh: unknown step $step" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root, or install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
