#!/bin/bash
# `cmake --install` into a scratch prefix gives the tree a user expects, and
# `cpack -G DEB` a package holding the same tree under /usr:
#   bin/idealgas                          the program, reporting the project's version
#   share/man/man1/idealgas.1             the man page, naming every option --help names
#   share/doc/idealgas/README.md          the README (and its pictures, docs/)
#   share/doc/idealgas/slurm/             the Slurm scripts, executable
#
# usage: install_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 source=$2 version=$3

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
  $(cd "$source" && find docs -type f | sed 's|^|share/doc/idealgas/|')
  $(cd "$source/scripts" && find slurm -type f | sed 's|^|share/doc/idealgas/|')
  share/man/man1/idealgas.1
)
installed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
expected=$(printf '%s\n' "${expected_files[@]}" | sort)
[ "$installed" = "$expected" ] ||
  problem "installed tree differs:" "$(diff <(echo "$expected") <(echo "$installed") || true)"

for file in "$prefix"/bin/idealgas "$prefix"/share/doc/idealgas/slurm/*; do
  [ -x "$file" ] || problem "${file#"$prefix"/} is not executable"
done
cmp -s "$source/README.md" "$prefix/share/doc/idealgas/README.md" ||
  problem "the installed README is not the source's"

program=$prefix/bin/idealgas
first_line=$("$program" --version | head -n 1)
case "$first_line" in
  "idealgas $version" | "idealgas $version (git "*")") ;;
  *) problem "--version says '$first_line', not idealgas $version" ;;
esac
grep -v '^#' "$source/tests/data/report_seed_1.txt" >"$scratch/golden.txt"
"$program" --seed 1 | cmp -s - "$scratch/golden.txt" ||
  problem "the installed program's --seed 1 report is not the golden one"

# The man page is made from --help: each option there is an option here.
man_page=$prefix/share/man/man1/idealgas.1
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
  packaged=$(dpkg-deb --fsys-tarfile "$package" | tar -t | grep -v '/$' | sed 's|^\./usr/||' | sort)
  [ "$packaged" = "$expected" ] ||
    problem "the package's tree differs:" "$(diff <(echo "$expected") <(echo "$packaged") || true)"
fi

[ "$problems" -eq 0 ] || exit 1
echo "install_test: $(echo "$installed" | wc -l) files in the prefix and the package as expected"
