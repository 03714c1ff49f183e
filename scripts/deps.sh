# Sourced by scripts/run and scripts/test: installs the Debian packages that
# building and testing the tool need, when any of them is missing.

ZQ_PACKAGES=(
    g++ cmake ninja-build pkg-config
    qtbase5-dev libqt5serialport5-dev
    libhidapi-dev libusb-1.0-0-dev
    fonts-noto-cjk pkexec
)

# zq_install_missing [extra package...]: the packages above and the extra ones.
zq_install_missing() {
    local missing=()
    local p
    for p in "${ZQ_PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "Missing packages (${missing[*]}); run as root or install sudo." >&2; return 1; }
        sudo=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# zq_build <top> [target...]: configures build/ (Release) and builds the given
# targets with what they depend on, or everything when none is given.
zq_build() {
    local top=$1
    shift
    local targets=()
    [ $# -eq 0 ] || targets=(--target "$@")
    cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$top/build" -j "$(nproc)" "${targets[@]}"
}
