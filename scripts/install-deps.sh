#!/usr/bin/env bash
# Installs, as root, the Debian packages the build, the tests, the host
# program (with its browser page and the browser that tests it) and the
# Windows cross-build need. Packages already present are left alone, so a
# machine that has everything makes no network call.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev valgrind locales
  libcli11-dev nlohmann-json3-dev libfmt-dev librsvg2-bin
  python3 python3-pytest python3-dask python3-distributed
  libcpp-httplib-dev libjs-chart.js chromium chromium-driver python3-selenium
  g++-mingw-w64-i686 wine llvm-14 doxygen
  python3-numpy python3-scipy python3-matplotlib python3-pytest python3-pip python3-setuptools
  python3-nbclient python3-nbformat python3-ipykernel jupyter-nbconvert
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
