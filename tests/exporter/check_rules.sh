#!/usr/bin/env bash
# The shipped alert rules: promtool reads them, and their unit tests (each
# alert fires after its wait, not before, and not for a short change) pass.
set -euo pipefail
rules_dir=$1
if ! command -v promtool >/dev/null; then
  echo "promtool is missing: scripts/setup.sh installs Debian's prometheus; skipped"
  exit 77
fi
promtool check rules "$rules_dir/tvbase-alerts.yml"
promtool test rules "$rules_dir/tvbase-alerts.test.yml"
