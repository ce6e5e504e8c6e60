#!/usr/bin/env bash
# Builds ostrix and all tests with AddressSanitizer and UndefinedBehaviorSanitizer,
# then runs every test.
#   --plain  an ordinary optimised gcc build in build/ instead (quicker
#            tests, no sanitizer reports)
#   --clang  a Release build with clang in build-clang/ instead (no
#            sanitizers): code gcc happens to accept but clang reads
#            otherwise shows here. About 17 CPU-minutes to build and 5 to
#            test, so CI leaves it out; run it before changing code that
#            leans on the language's corners.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
dir=build-asan
flags=(-DOSTRIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
case "${1:-}" in
  "") ;;
  --plain) dir=build; flags=() ;;
  --clang)
    dir=build-clang
    flags=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "usage: $0 [--plain | --clang]" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir"
cd "$dir" && ctest --output-on-failure -j"$(nproc)"
