#!/usr/bin/env bash
# One line per input from any number of reports (several shards, restarts):
# the last line written for an input wins, so a file that failed and was then
# redone counts as done. Prints the merged lines, then the totals on stderr.
#   bash merge-reports.sh report.jsonl [more.jsonl ...] > merged.jsonl
set -euo pipefail
jq -c -s 'group_by(.input) | map(.[-1]) | .[]' "$@" |
    tee >(jq -s -c 'group_by(.status) | map({(.[0].status): length}) | add // {}' >&2)
