# Sourced by scripts/run-tests and scripts/run-sanitizers (not run by itself).
#
# Makes sure that a fresh machine can build and test: the Debian packages of
# the C++ build (installed with apt-get when running as root, otherwise named
# in a message), then a Python that pip may install into, with CMake >= 3.26,
# Ninja and NumPy from the package index. Afterwards:
#   $python   the interpreter to build against, install into and test with:
#             the active one, or build/venv where the active one is
#             externally managed (Debian's own Python refuses pip install)
#   PATH      starts with that environment's scripts (its cmake and ninja)
#   $jobs     parallel build jobs (SARVEK_JOBS, else the usable cores)

say() { printf '%s: %s\n' "${0##*/}" "$*" >&2; }

python=${PYTHON:-python3}
if ! command -v "$python" >/dev/null; then
  say "no $python on PATH: install Python 3.10 or newer with pip"
  exit 1
fi
jobs=${SARVEK_JOBS:-$(nproc 2>/dev/null || echo 2)}

# PEP 668: outside a virtual environment, this marker makes pip refuse.
externally_managed() {
  "$python" -c '
import os, sys, sysconfig
marker = os.path.join(sysconfig.get_path("stdlib"), "EXTERNALLY-MANAGED")
sys.exit(0 if sys.prefix == sys.base_prefix and os.path.exists(marker) else 1)'
}
venv_dir=build/venv
need_venv=false
if externally_managed; then need_venv=true; fi

required=()
command -v c++ >/dev/null || command -v g++ >/dev/null || required+=(g++)
[ -f /usr/include/gtest/gtest.h ] || required+=(libgtest-dev)
[ -f /usr/include/eigen3/Eigen/Core ] || required+=(libeigen3-dev)
if $need_venv && [ ! -x "$venv_dir/bin/python" ] && ! "$python" -c 'import ensurepip' 2>/dev/null; then
  required+=(python3-venv)
fi
# The extension builds against the interpreter's headers.
if ! "$python" -c '
import os, sys, sysconfig
sys.exit(not os.path.exists(os.path.join(sysconfig.get_path("include"), "Python.h")))'; then
  required+=(python3-dev)
fi
optional=()
command -v ccache >/dev/null || optional+=(ccache)

if [ ${#required[@]} -gt 0 ] || [ ${#optional[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    say "installing ${required[*]} ${optional[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${required[@]}" "${optional[@]}" \
      >/dev/null
  elif [ ${#required[@]} -gt 0 ]; then
    say "missing: ${required[*]}; install them first, as root:"
    say "  apt-get install ${required[*]} ${optional[*]}"
    exit 1
  else
    say "note: ccache speeds up rebuilds (apt-get install ccache)"
  fi
fi

if $need_venv; then
  if [ ! -x "$venv_dir/bin/python" ]; then
    say "$python is externally managed: making a virtual environment in $venv_dir"
    "$python" -m venv "$venv_dir"
  fi
  python=$PWD/$venv_dir/bin/python
fi

"$python" -m pip install --quiet "cmake>=3.26" ninja numpy
PATH="$("$python" -c 'import sysconfig; print(sysconfig.get_path("scripts"))'):$PATH"
export PATH
