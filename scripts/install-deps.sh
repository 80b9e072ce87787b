#!/usr/bin/env bash
# Installs the Debian packages the build, tests, tools, fuzzers and benchmarks use (idempotent).
# libclang-rt-dev brings the sanitizer and libFuzzer runtimes of the release's default clang;
# nlohmann-json3-dev is for `kxshm --json` and the tests that read its output; time (/usr/bin/time)
# for bench/publish_rss.sh.
set -euo pipefail
pkgs=(cmake ninja-build g++ pkg-config binutils libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev
      libcli11-dev nlohmann-json3-dev libtomlplusplus-dev liblmdb-dev clang clang-format libclang-rt-dev
      sqlite3 libpq-dev postgresql time)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
