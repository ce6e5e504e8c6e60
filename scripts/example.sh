#!/usr/bin/env bash
# Builds ostrix, the ARM test programs and the test kit's st_mkdla, and runs
# ostrix on the bundled example ARM program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DOSTRIX_TESTS=ON >/dev/null
cmake --build build --target ostrix arm_programs st_mkdla
exec build/src/ostrix -semihost -cpu=arm7tm build/tests/programs/hello.elf
