#!/usr/bin/env bash
# Installs the build tree to a prefix of its own, builds examples/ against it through
# find_package(parlix), and runs the examples far enough to see them start (the Qt chat window
# only where the package has its Qt widget).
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
if [ -d "$prefix/usr/include/parlix/qt" ]; then
  help=$(QT_QPA_PLATFORM=offscreen "$prefix/example/qt_chat/parlix-qt-chat" --help 2>&1) || {
    echo "the Qt chat window's --help failed: $help"
    exit 1
  }
  case "$help" in
    *--link*) ;;
    *) echo "the Qt chat window's --help says nothing of --link: $help"; exit 1 ;;
  esac
fi
echo "built and ran the examples against $prefix/usr"
