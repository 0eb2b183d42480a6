#!/usr/bin/env bash
# Compares this runtime with the reference implementation (npm package graphql, version pinned by
# package-lock.json): introspection of the fixture and server schemas, and the verdicts, messages
# and error locations of a corpus of operations. Usage: run.sh <conformance tool> <node work
# directory>. When the reference cannot be installed (no node or npm, or the package registry
# cannot be reached) it prints the reason and exits 77, which CTest reports as a skip.
set -euo pipefail
tool="$1"
node_dir="$2"
here="$(cd "$(dirname "$0")" && pwd)"
skip() {
  echo "SKIPPED: $*"
  exit 77
}
command -v node >/dev/null || skip "node is not installed"
if [ ! -f "$node_dir/node_modules/graphql/package.json" ] ||
   ! cmp -s "$here/package-lock.json" "$node_dir/package-lock.json"; then
  command -v npm >/dev/null || skip "npm is not installed"
  mkdir -p "$node_dir"
  cp "$here/package.json" "$here/package-lock.json" "$node_dir/"
  # The local npm cache first; then the registry, given a few seconds to answer at all.
  if ! (cd "$node_dir" && npm ci --offline --no-audit --no-fund --loglevel=error >/dev/null 2>&1); then
    registry="$(npm config get registry 2>/dev/null || echo https://registry.npmjs.org/)"
    if ! timeout 10 npm ping --fetch-retries=0 --fetch-timeout=5000 >/dev/null 2>&1; then
      skip "the npm registry $registry cannot be reached to install the reference package graphql"
    fi
    (cd "$node_dir" && timeout 120 npm ci --no-audit --no-fund --loglevel=error \
      --fetch-retries=1 --fetch-timeout=20000 >/dev/null) ||
      skip "npm could not install the reference package graphql from $registry"
  fi
fi
exec node "$here/compare.cjs" "$tool" "$node_dir"
