#!/usr/bin/env bash
# Builds ostrix and all tests with AddressSanitizer and UndefinedBehaviorSanitizer,
# then runs every test. With --plain the build is an ordinary optimised one
# in a separate tree (quicker tests, no sanitizer reports).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
dir=build-asan
flags=(-DOSTRIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
if [ "${1:-}" = "--plain" ]; then
  dir=build
  flags=()
fi
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir"
cd "$dir" && ctest --output-on-failure -j"$(nproc)"
