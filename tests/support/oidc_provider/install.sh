#!/usr/bin/env bash
# Installs the tests' OpenID provider (the npm package oidc-provider, as pinned by
# package-lock.json) into the folder given, once: later calls find it there and do nothing.
# Concurrent calls (tests run in parallel) wait for the first one.
set -euo pipefail
src=$(cd "$(dirname "$0")" && pwd)
dest=$1
mkdir -p "$dest"
exec 9>"$dest/.install.lock"
flock -w 600 9
want=$(sed -n 's/.*"oidc-provider": "\(.*\)".*/\1/p' "$src/package.json")
if [ -f "$dest/node_modules/oidc-provider/package.json" ] &&
   grep -q "\"version\": \"$want\"" "$dest/node_modules/oidc-provider/package.json" &&
   cmp -s "$src/package-lock.json" "$dest/package-lock.json"; then
  exit 0
fi
for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "install.sh: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
cp "$src/package.json" "$src/package-lock.json" "$dest/"
cd "$dest"
npm ci --no-audit --no-fund --loglevel=error >&2
