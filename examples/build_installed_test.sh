#!/usr/bin/env bash
# Installs the build tree to a prefix of its own, builds examples/ against it through
# find_package(parlix), and runs the example far enough to see it start.
# Usage: build_installed_test.sh BUILD_DIR SOURCE_DIR [EXTRA_CXX_FLAGS]
set -euo pipefail
build=$1
source=$2
flags=${3:-}
prefix=$(mktemp -d /tmp/parlix-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix/usr" >/dev/null
cmake -S "$source/examples" -B "$prefix/example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix/usr" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$prefix/example" >/dev/null

status=0
"$prefix/example/parlix-example" 2>/dev/null || status=$?
if [ "$status" -ne 2 ]; then
  echo "the example without arguments ended with $status, not 2"
  exit 1
fi
echo "built and ran the example against $prefix/usr"
