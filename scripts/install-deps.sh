#!/usr/bin/env bash
# Installs, as root, the Debian packages the build, the tests, the host
# program and the Windows cross-build need. Packages already present are
# left alone, so a machine that has everything makes no network call.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev valgrind locales
  libcli11-dev nlohmann-json3-dev libfmt-dev librsvg2-bin
  g++-mingw-w64-i686 wine
  clang-14 libclang-rt-14-dev
)
i386_packages=(wine32:i386)

missing=()
for p in "${packages[@]}" "${i386_packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q "${missing[@]}"
