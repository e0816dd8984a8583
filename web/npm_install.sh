#!/usr/bin/env bash
# Installs the tests' npm packages (puppeteer-core, typescript) as
# web/package-lock.json has them under BUILD/npm, again only when it changes:
#
#   web/npm_install.sh BUILD
#
# Exits 77 (skip) where node or npm is not installed.
set -euo pipefail

build=${1:?usage: web/npm_install.sh BUILD}
here=$(cd "$(dirname "$0")" && pwd)
for program in node npm; do
  if ! command -v "$program" >/dev/null 2>&1; then
    echo "SKIP: $program is not installed (scripts/deps.sh installs it)"
    exit 77
  fi
done
npm_dir=$build/npm
mkdir -p "$npm_dir"
if ! cmp -s "$here/package-lock.json" "$npm_dir/installed-lock.json"; then
  cp "$here/package.json" "$here/package-lock.json" "$here/.npmrc" "$npm_dir/"
  (cd "$npm_dir" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$here/package-lock.json" "$npm_dir/installed-lock.json"
fi
