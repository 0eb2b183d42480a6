#!/usr/bin/env bash
# Compares this runtime with the reference implementation (npm package graphql, version pinned by
# package-lock.json): introspection of the fixture and server schemas, and the verdicts and error
# locations of a corpus of operations. Usage: run.sh <conformance tool> <node work directory>
set -euo pipefail
tool="$1"
node_dir="$2"
here="$(cd "$(dirname "$0")" && pwd)"
if [ ! -f "$node_dir/node_modules/graphql/package.json" ] ||
   ! cmp -s "$here/package-lock.json" "$node_dir/package-lock.json"; then
  mkdir -p "$node_dir"
  cp "$here/package.json" "$here/package-lock.json" "$node_dir/"
  (cd "$node_dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
exec node "$here/compare.cjs" "$tool" "$node_dir"
