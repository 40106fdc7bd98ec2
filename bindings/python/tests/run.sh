#!/usr/bin/env bash
# Runs the binding tests with pytest's scratch directories (the servers'
# configurations and logs, whole virtual environments) in a folder of their own
# in the temporary directory, removed when the run ends, also when it fails.
#   run.sh PYTHON [PYTEST ARGUMENTS...]
set -euo pipefail
python=${1:?usage: run.sh PYTHON [PYTEST ARGUMENTS...]}
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$python" -m pytest -q -p no:cacheprovider --basetemp="$scratch/pytest" \
          "$(cd "$(dirname "$0")" && pwd)" "$@"
