#!/usr/bin/env bash
# Installs the npm packages of a test tool folder (its package.json, as pinned by its
# package-lock.json) into the folder given, once: later calls find them there and do nothing.
# Concurrent calls (tests run in parallel) wait for the first one.
#   install.sh <tool folder with package.json and package-lock.json> <install folder>
set -euo pipefail
src=$(cd "$1" && pwd)
dest=$2
mkdir -p "$dest"
exec 9>"$dest/.install.lock"
flock -w 600 9
# npm ci writes node_modules/.package-lock.json last, so its presence marks a finished install.
if [ -f "$dest/node_modules/.package-lock.json" ] &&
   cmp -s "$src/package.json" "$dest/package.json" &&
   cmp -s "$src/package-lock.json" "$dest/package-lock.json"; then
  exit 0
fi
for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "install.sh: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
cp "$src/package.json" "$src/package-lock.json" "$dest/"
cd "$dest"
npm ci --no-audit --no-fund --loglevel=error >&2
