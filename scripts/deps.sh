# Sourced by the other scripts: makes sure the Debian packages the build needs
# are installed, installing them with apt-get when run as root.
# help2man makes the man page from the built program's --help; pybind11-dev and
# python3-dev build the Python module, python3-numpy is what it returns.
idealgas_packages=(g++ cmake make libgtest-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev
                   libboost-dev help2man pybind11-dev python3-dev python3-numpy)

idealgas_ensure_packages() {
  local missing=() package
  for package in "${idealgas_packages[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "idealgas: missing packages: ${missing[*]}; install them with:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    return 1
  fi
  echo "idealgas: installing ${missing[*]}" >&2
  DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

idealgas_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
idealgas_jobs="$(nproc 2>/dev/null || echo 2)"
