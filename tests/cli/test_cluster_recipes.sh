#!/usr/bin/env bash
# The README's recipes for large collections: the Slurm and Kubernetes ones are
# checked for syntax, the GNU parallel one is run (when parallel is installed).
#   test_cluster_recipes.sh VELMORA_CLI SOURCE_DIR
set -uo pipefail
cli=$1 src=$2
recipes=$src/scripts/cluster
failures=0
check() { if "$@"; then echo "ok: $*"; else echo "FAILED: $*"; failures=$((failures + 1)); fi; }

for script in parallel.sh slurm-array.sbatch merge-reports.sh; do check bash -n "$recipes/$script"; done
if command -v python3 >/dev/null && python3 -c 'import yaml' 2>/dev/null; then
    check python3 - "$recipes/k8s-indexed-job.yaml" <<'PY'
import sys, yaml
def find(node, key):
    """The first value stored under `key` anywhere in the document."""
    if isinstance(node, dict):
        if key in node:
            return node[key]
        node = list(node.values())
    if isinstance(node, list):
        for item in node:
            found = find(item, key)
            if found is not None:
                return found
    return None
job = yaml.safe_load(open(sys.argv[1]))
assert job["kind"] == "Job" and find(job, "completionMode") == "Indexed"
command = find(job, "command")
assert command[:2] == ["velmora-cli", "batch"] and "--shard-from-env" in command
assert int(command[command.index("--shards") + 1]) == find(job, "completions")
PY
else
    echo "skipped: the YAML check (python3-yaml is not installed)"
fi

if command -v parallel >/dev/null; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    # Folder names with spaces, as photo libraries have them.
    photos="$work/my photos" out="$work/out dir"
    mkdir -p "$photos/a" "$photos/b 2"
    for p in a/p.png "b 2/p.png" c.png; do cp "$src/resources/samples/sample.png" "$photos/$p"; done
    check env VELMORA_CLI="$cli" bash "$recipes/parallel.sh" "$photos" "$out" 2
    check test -f "$out/a/p.png" -a -f "$out/b 2/p.png" -a -f "$out/c.png"
    check test "$(find "$out" -name '*.png' | wc -l)" -eq 3
    # Run again: everything is there already.
    check env VELMORA_CLI="$cli" bash "$recipes/parallel.sh" "$photos" "$out" 2
    check test "$(find "$out" -name '*.png' | wc -l)" -eq 3
    check test "$(grep -c '"status":"ok"' "$out/report.jsonl")" -eq 3
    check test "$(grep -c '"status":"skipped"' "$out/report.jsonl")" -eq 3
    if command -v jq >/dev/null; then
        check test "$(bash "$recipes/merge-reports.sh" "$out/report.jsonl" 2>/dev/null | wc -l)" -eq 3
    fi
else
    echo "skipped: the GNU parallel recipe (parallel is not installed)"
fi
[ "$failures" -eq 0 ]
