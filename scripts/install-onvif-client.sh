#!/usr/bin/env bash
# Installs the ONVIF client the lvbridge tests talk to (the `onvif` npm package, pinned by its
# lock file) into build/npm/onvif. Quick when the pinned set is already there. Run by the
# bootstrap; the tests never download anything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
src="$root/tools/lvbridge/tests/onvif/npm"
dest="$root/build/npm/onvif"
if ! command -v npm >/dev/null; then
  echo "install-onvif-client: npm is missing; the ONVIF client test cannot run" >&2
  exit 0
fi
if cmp -s "$src/package-lock.json" "$dest/package-lock.json" && [[ -d "$dest/node_modules/onvif" ]]; then
  exit 0
fi
mkdir -p "$dest"
cp "$src/package.json" "$src/package-lock.json" "$dest/"
for attempt in 1 2 3; do
  if (cd "$dest" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error >/dev/null); then
    exit 0
  fi
  echo "install-onvif-client: npm ci failed (attempt $attempt)" >&2
  sleep $((attempt * 5))
done
rm -f "$dest/package-lock.json"  # so the next bootstrap tries again
exit 1
