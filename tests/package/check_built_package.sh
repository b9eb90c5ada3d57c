#!/usr/bin/env bash
# The conventions check of scripts/check-package on the package that
# scripts/package made last; 77 (skipped) without a package or lintian.
set -euo pipefail
cd "$(dirname "$0")/../.."
deb=$(ls build-package/orvolo_*.deb 2>/dev/null | head -n 1 || true)
if [ -z "$deb" ] || ! command -v lintian >/dev/null 2>&1; then
  echo "no package (scripts/package) or no lintian: skipped"
  exit 77
fi
exec scripts/check-package --lint-only "$deb"
