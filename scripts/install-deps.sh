#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need and
# this machine lacks. Runs apt-get as root, through sudo when not root.
set -euo pipefail

packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libcdio-dev libcue-dev libflac-dev libdiscid-dev libcurl4-openssl-dev
          libyaml-cpp-dev nlohmann-json3-dev zlib1g-dev libdeflate-dev libtinyxml2-dev libssl-dev
          clang clang-format libclang-rt-dev sox python3 python3-yaml
          whipper cuetools flac cd-paranoia cdrdao libcdio-utils)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
