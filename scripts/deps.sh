#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, only those missing,
# and the locale the formatter's decimal-point test runs under. Safe to run
# again: it changes nothing when everything is there.
set -euo pipefail
pkgs=(cmake ninja-build ccache g++ clang flex bison googletest libgtest-dev gcc-arm-none-eabi libnewlib-arm-none-eabi
      libstdc++-arm-none-eabi-newlib qemu-user csmith libcsmith-dev libxbyak-dev locales python3)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi
# A locale whose decimal point is a comma, for the formatter's locale test.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  echo "Generating the de_DE.UTF-8 locale"
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
