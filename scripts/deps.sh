# Installs what the build and tests need and is missing; sourced by scripts/test and scripts/run.
QUENDEL_PACKAGES="g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libgdal-dev gdal-bin
  proj-bin libproj-dev libgeos-dev libpugixml-dev libfreetype-dev libfontconfig-dev fonts-dejavu-core
  libpng-dev locales libxml2-utils clang libclang-rt-14-dev"

quendel_install_deps() {
  local missing=()
  for p in $QUENDEL_PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -q || return 1
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

quendel_build() {  # build-dir, extra cmake args...
  local dir="$1"; shift
  cmake -S "$QUENDEL_ROOT" -B "$dir" -G Ninja "$@" >/dev/null && cmake --build "$dir" -j "$(nproc)"
}

# The numeric-locale test needs a locale whose decimal separator is a comma.
quendel_comma_locale() {
  locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8' && return 0
  echo "generating locale de_DE.UTF-8"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8 || true
  locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'
}
