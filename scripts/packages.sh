# The Debian packages the build, the tests and the programs need.
PACKAGES=(
  cmake g++ make pkg-config clang
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libminizip-dev libpng-dev libjpeg62-turbo-dev
  libogg-dev libvorbis-dev libopenal-dev libopenal1
  libsdl2-dev libx11-dev libglew-dev libglu1-mesa-dev libgl1-mesa-dri mesa-utils
  libbullet-dev libgtk-3-dev libfreetype-dev fonts-dejavu-core
  libglm-dev libstb-dev
  libtinyobjloader-dev libassimp-dev
  xvfb xauth xdotool
  ccache
)

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}
