#!/usr/bin/env bash
# Fetches the pinned hls.js release from npm into site/www/vendor/ (the
# minified light build and its licence) and checks the file's sha256. The
# build embeds that folder's copy; nothing is fetched at build or run time.
# To move to another release: change VERSION, run with --accept-new-hash,
# check the release notes, and put the printed sha256 into SHA256.
set -euo pipefail

VERSION=1.5.20
SHA256=4a582e5e99d6a424c5f50b5e716d70dc256cd9b6c264cdba95c5ea2a4df9328a

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dest="$here/site/www/vendor"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

(cd "$tmp" && npm pack --silent "hls.js@$VERSION" >/dev/null)
tar -xzf "$tmp/hls.js-$VERSION.tgz" -C "$tmp" package/dist/hls.light.min.js package/LICENSE package/package.json
got="$(sha256sum "$tmp/package/dist/hls.light.min.js" | cut -d' ' -f1)"
if [ "$got" != "$SHA256" ]; then
  if [ "${1:-}" = "--accept-new-hash" ]; then
    echo "update-hls: hls.js $VERSION hls.light.min.js sha256 $got (put it into SHA256)" >&2
  else
    echo "update-hls: sha256 mismatch for hls.js $VERSION: got $got, expected $SHA256" >&2
    exit 1
  fi
fi
mkdir -p "$dest"
cp "$tmp/package/dist/hls.light.min.js" "$dest/hls.light.min.js"
cp "$tmp/package/LICENSE" "$dest/hls.js-LICENSE"
printf 'hls.js %s (npm), dist/hls.light.min.js\nsha256 %s\nLicence: Apache-2.0, see hls.js-LICENSE\nUpdated by scripts/update-hls.sh\n' \
  "$VERSION" "$got" >"$dest/README"
echo "update-hls: hls.js $VERSION in $dest"
