#!/usr/bin/env bash
# clang-tidy with the root .clang-tidy over the tree's C++ sources, or over the
# files given (sources or headers, e.g. the ones a change touched); ends with
# "tidy: clean" or "tidy: N findings" and exits 1 on findings.
#   bash scripts/tidy.sh                       # the whole tree
#   bash scripts/tidy.sh app/Foo.cpp app/Foo.h # only findings in these files
#   bash scripts/tidy.sh --changed-since main  # the C++ files changed since main
#                                              # (uncommitted changes too)
# It reads the build's compile_commands.json (BUILD_DIR, default build/) and
# builds first when there is none (the Qt sources need their generated moc
# files). A header given alone is checked through the sources that include it;
# with --changed-since, a file no build target compiles (fuzz/ in a plain build)
# is named and skipped instead of failing the run.
# JOBS limits the parallel clang-tidy runs (default: every processor).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
skip_unbuilt=0
if [ "${1:-}" = --changed-since ]; then
  [ $# -eq 2 ] || { echo "tidy: --changed-since takes one git revision"; exit 2; }
  git rev-parse -q --verify "$2^{commit}" >/dev/null || { echo "tidy: no such revision: $2"; exit 2; }
  mapfile -t changed < <(git diff --name-only --diff-filter=d "$2" -- '*.cpp' '*.h')
  if [ ${#changed[@]} -eq 0 ]; then echo "tidy: clean (no C++ file changed since $2)"; exit 0; fi
  set -- "${changed[@]}"
  skip_unbuilt=1
fi
BUILD_DIR=${BUILD_DIR:-build}
db="$BUILD_DIR/compile_commands.json"
if [ ! -f "$db" ]; then
  bash scripts/build.sh || { echo "tidy: the build failed, no compile_commands.json"; exit 2; }
fi
command -v clang-tidy >/dev/null || { echo "tidy: clang-tidy is not installed (scripts/install-deps.sh)"; exit 2; }

# The translation units to run, and the files whose findings count (empty: all).
plan=$(python3 - "$root" "$db" "$@" <<'PY'
import json, os, re, sys
root, db, wanted = sys.argv[1], sys.argv[2], sys.argv[3:]
build = os.path.realpath(os.path.dirname(db))
units = sorted({os.path.realpath(os.path.join(e["directory"], e["file"])) for e in json.load(open(db))})
units = [u for u in units if u.startswith(root + "/") and not u.startswith(build + "/")]
if not wanted:
    print("\n".join("unit " + u for u in units))
    sys.exit(0)
chosen = set()
for w in wanted:
    path = os.path.realpath(w)
    if not os.path.isfile(path):
        print("missing " + w); continue
    print("report " + path)
    if path in units:
        chosen.add(path); continue
    if not path.endswith((".h", ".hpp")):
        print("unbuilt " + w); continue
    name = re.escape(os.path.basename(path))
    include = re.compile(r'^\s*#\s*include\s*"(?:[^"]*/)?' + name + '"', re.M)
    users = [u for u in units if include.search(open(u, errors="replace").read())]
    if not users:
        print("unbuilt " + w)
    # The header's own source first, else the first that includes it.
    own = [u for u in users if os.path.splitext(u)[0] == os.path.splitext(path)[0]]
    chosen.update((own or users)[:1])
print("\n".join("unit " + u for u in sorted(chosen)))
PY
) || exit 2
if [ "$skip_unbuilt" = 1 ]; then
  sed -n 's/^unbuilt /tidy: not in the build, skipped: /p' <<<"$plan"
  plan=$(grep -v '^unbuilt ' <<<"$plan")
fi
problems=$(sed -n 's/^missing /no such file: /p; s/^unbuilt /not in the build: /p' <<<"$plan")
if [ -n "$problems" ]; then echo "$problems"; echo "tidy: cannot check every file given"; exit 2; fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
sed -n 's/^unit //p' <<<"$plan" >"$out/units"
sed -n 's/^report //p' <<<"$plan" >"$out/report"
echo "tidy: $(wc -l <"$out/units") files, clang-tidy $(clang-tidy --version | sed -n 's/.*version \([0-9.]*\).*/\1/p')"
# One output file per unit, so that parallel runs do not interleave; a run that
# fails without saying why (a crash) is a finding too.
xargs -a "$out/units" -P "${JOBS:-$(nproc)}" -I{} sh -c \
  'log="$3/$(echo "$2" | tr / _).log"
   clang-tidy -p "$1" --quiet "$2" >"$log" 2>&1 || echo "$2" >"$log.failed"' _ "$BUILD_DIR" {} "$out"

# Findings with their notes and source lines, each once (a header's finding
# comes from every unit that includes it), only in the files asked about.
python3 - "$out" "$root" <<'PY'
import glob, os, re, sys
out, root = sys.argv[1], sys.argv[2]
report = set(open(os.path.join(out, "report")).read().split())
start = re.compile(r"^(/[^:]+):\d+:\d+: (warning|error): ")
seen, findings = set(), []
for log in sorted(glob.glob(os.path.join(out, "*.log"))):
    block = None
    for line in open(log, errors="replace"):
        m = start.match(line)
        if m:
            block = None
            if line not in seen and (not report or os.path.realpath(m.group(1)) in report):
                seen.add(line)
                block = [line]
                findings.append(block)
        elif block is not None and not re.match(r"^\d+ warnings? (and \d+ errors? )?generated", line):
            block.append(line)
for failed in sorted(glob.glob(os.path.join(out, "*.log.failed"))):
    text = open(failed[: -len(".failed")], errors="replace").read()
    if not re.search(r"^/[^:]+:\d+:\d+: (warning|error): ", text, re.M):
        unit = open(failed).read().strip()
        findings.append([f"{unit}: clang-tidy failed:\n", text[-2000:]])
for block in findings:
    sys.stdout.write("".join(block).replace(root + "/", ""))
print("tidy: clean" if not findings else f"tidy: {len(findings)} findings")
sys.exit(1 if findings else 0)
PY
