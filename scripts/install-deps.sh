#!/bin/sh
# Installs the Debian packages Zavo needs to build, test and run.
# Run as root it installs whatever is missing; otherwise it prints the command to run.
set -e
PKGS="build-essential cmake ninja-build pkg-config git
libsdl2-dev libfreetype-dev libfontconfig-dev libspng-dev libjpeg62-turbo-dev
libsndfile1-dev libvorbis-dev libmpg123-dev libsoxr-dev libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
libimgui-dev libx11-dev libgtest-dev libgmock-dev libbenchmark-dev libpixman-1-dev
xvfb xauth xfonts-base x11-apps imagemagick sox espeak-ng ffmpeg fonts-noto-cjk clang
openbox"

missing=""
for p in $PKGS; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" = 0 ]; then
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing
else
  echo "Missing Debian packages:$missing" >&2
  echo "Install them with: sudo apt-get install$missing" >&2
  exit 1
fi
