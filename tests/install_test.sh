#!/bin/bash
# `cmake --install` into a scratch prefix gives the tree a user expects, and
# `cpack -G DEB` a package holding the same tree under /usr, which lintian passes:
#   bin/idealgas                          the program, reporting the project's version
#   share/man/man1/idealgas.1.gz          the man page, naming every option --help names
#   share/doc/idealgas/README.md          the README (and its pictures, docs/), the
#                                         copyright file (the licence) and the changelog
#   share/idealgas/slurm/                 the Slurm scripts, executable
#   lib/python3.X/site-packages/idealgas/ the Python module, where Debian's python3 finds it
#                                         (lib/python3/dist-packages/ in the package, /usr)
# The licence is one licence everywhere it is named: LICENSE, the copyright
# file, CITATION.cff and the page's package.json.
#
# usage: install_test.sh BUILD_DIR SOURCE_DIR VERSION [PYTHON_MODULE_FILE]
set -euo pipefail
build=$1 source=$2 version=$3 python_module=${4:-}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/idealgas-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
problems=0
problem() {
  echo "install_test: $*" >&2
  problems=$((problems + 1))
}

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" ||
  { cat "$scratch/install.log" >&2; exit 1; }

# The README's pictures (docs/) and the Slurm scripts as the source has them.
expected_files=(
  bin/idealgas
  share/doc/idealgas/README.md
  share/doc/idealgas/copyright
  share/doc/idealgas/changelog.gz
  $(cd "$source" && find docs -type f | sed 's|^|share/doc/idealgas/|')
  $(cd "$source/scripts" && find slurm -type f | sed 's|^|share/idealgas/|')
  share/man/man1/idealgas.1.gz
)
python_minor=$(/usr/bin/python3 -c 'import sys; print(f"{sys.version_info[0]}.{sys.version_info[1]}")')
site=lib/python$python_minor/site-packages
if [ -n "$python_module" ]; then
  expected_files+=("$site/idealgas/__init__.py" "$site/idealgas/$python_module")
fi
installed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
expected=$(printf '%s\n' "${expected_files[@]}" | sort)
[ "$installed" = "$expected" ] ||
  problem "installed tree differs:" "$(diff <(echo "$expected") <(echo "$installed") || true)"

for file in "$prefix"/bin/idealgas "$prefix"/share/idealgas/slurm/*; do
  case "$file" in
    */submit-common.sh) [ -x "$file" ] && problem "${file#"$prefix"/} is sourced, not run" ;;
    *) [ -x "$file" ] || problem "${file#"$prefix"/} is not executable" ;;
  esac
done
[ -z "$(find "$prefix/share/doc" -type f -perm /111)" ] ||
  problem "executables under share/doc:" "$(find "$prefix/share/doc" -type f -perm /111)"
cmp -s "$source/README.md" "$prefix/share/doc/idealgas/README.md" ||
  problem "the installed README is not the source's"

program=$prefix/bin/idealgas
first_line=$("$program" --version | head -n 1)
case "$first_line" in
  "idealgas $version" | "idealgas $version (git "*")") ;;
  *) problem "--version says '$first_line', not idealgas $version" ;;
esac
grep -v '^#' "$source/tests/data/report_seed_1.txt" >"$scratch/golden.txt"
if [ -n "$python_module" ]; then
  # The installed module, from outside the build tree, runs the installed core.
  (cd "$scratch" && PYTHONPATH="$prefix/$site" /usr/bin/python3 -c \
    'import idealgas, sys; sys.stdout.write(idealgas.run(seed=1).report)') |
    cmp -s - "$scratch/golden.txt" || problem "the installed Python module's seed-1 report is not the golden one"
fi
"$program" --seed 1 | cmp -s - "$scratch/golden.txt" ||
  problem "the installed program's --seed 1 report is not the golden one"

# The man page is made from --help: each option there is an option here.
man_page=$scratch/idealgas.1
gzip -dc "$prefix/share/man/man1/idealgas.1.gz" >"$man_page" || problem "the man page is not gzip"
head -n 5 "$man_page" | grep -q '^\.TH IDEALGAS "1"' || problem "the man page has no .TH IDEALGAS 1"
grep -q "$version" "$man_page" || problem "the man page does not name version $version"
for option in $("$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  grep -qF -- "\\fB${option//-/\\-}\\fR" "$man_page" || problem "the man page lacks $option"
done

# The Debian package holds the same tree under /usr.
if command -v cpack >/dev/null && command -v dpkg-deb >/dev/null; then
  (cd "$build" && cpack -G DEB -B "$scratch/package" >"$scratch/cpack.log" 2>&1) ||
    { cat "$scratch/cpack.log" >&2; exit 1; }
  package=$(echo "$scratch"/package/idealgas_"$version"_*.deb)
  [ -f "$package" ] || problem "cpack made no idealgas_${version}_*.deb"
  packaged=$(dpkg-deb --fsys-tarfile "$package" | tar -t | grep -v '/$' | sed 's|^\./usr/||' |
    sed "s|^lib/python3/dist-packages/|$site/|" | sort)
  [ "$packaged" = "$expected" ] ||
    problem "the package's tree differs:" "$(diff <(echo "$expected") <(echo "$packaged") || true)"
  # Errors and warnings fail; the informational tags are shown.
  if [ "${IDEALGAS_LINTIAN:-0}" != 1 ]; then
    echo "install_test: lintian checks the optimised build's package only"
  elif command -v lintian >/dev/null; then
    lintian --display-info --fail-on error,warning "$package" >"$scratch/lintian.log" 2>&1 ||
      problem "lintian:" "$(cat "$scratch/lintian.log")"
    grep -E '^[EWI]:' "$scratch/lintian.log" | sed 's/^/install_test: lintian /' || true
  else
    problem "lintian is not installed (the Debian package lintian)"
  fi
  changelog_version=$(gzip -dc "$prefix/share/doc/idealgas/changelog.gz" | head -n 1 |
    sed -n 's/^idealgas (\([^)]*\)).*/\1/p')
  [ "$changelog_version" = "$version" ] ||
    problem "the changelog's latest entry is $changelog_version, not $version"
fi

# One licence, named alike everywhere.
head -n 1 "$source/LICENSE" | grep -qx 'MIT License' || problem "LICENSE is not the MIT licence"
grep -qx 'License: MIT' "$source/packaging/copyright" || problem "the copyright file is not MIT"
grep -qx 'license: MIT' "$source/CITATION.cff" || problem "CITATION.cff names another licence"
grep -qx "version: $version" "$source/CITATION.cff" || problem "CITATION.cff is not version $version"
grep -q '"license": "MIT"' "$source/web/package.json" || problem "web/package.json is not MIT"

[ "$problems" -eq 0 ] || exit 1
echo "install_test: $(echo "$installed" | wc -l) files in the prefix and the package as expected"
