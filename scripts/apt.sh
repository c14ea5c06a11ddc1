# Sourced by scripts/setup and its steps: the one way they run apt-get for changes to the machine.
# As root it runs directly, otherwise through sudo; never asks questions.

apt_as_root() {  # apt-get arguments...
  if [ "$(id -u)" = 0 ]; then
    env DEBIAN_FRONTEND=noninteractive apt-get "$@"
  elif command -v sudo >/dev/null; then
    sudo env DEBIAN_FRONTEND=noninteractive apt-get "$@"
  else
    echo "setup: apt-get $* needs root: run scripts/setup as root or install sudo" >&2
    return 1
  fi
}
