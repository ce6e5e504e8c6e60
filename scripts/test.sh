#!/usr/bin/env bash
# Builds ostrix and all tests, then runs them. With --sanitize the build uses
# AddressSanitizer and UndefinedBehaviorSanitizer in a separate tree.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
dir=build
flags=()
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  flags=(-DOSTRIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir"
cd "$dir" && ctest --output-on-failure -j"$(nproc)"
