# The --help of the shell scripts in scripts/, sourced by each of them:
#   . "$(dirname "$0")/lib/usage.sh"
# A script's usage text is its comment from the second line up to its
# `set -euo pipefail` line, each line without the leading "# ".

# Prints the usage text of the script that is running.
usage() {
  sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"
}

# help_if_asked "$@": prints the usage text and exits 0 when the first
# argument is -h or --help (for the scripts that read no other options).
help_if_asked() {
  case "${1:-}" in
    -h|--help) usage; exit 0 ;;
  esac
}
