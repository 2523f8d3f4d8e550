#!/usr/bin/env bash
# Installs what building and testing need: Debian packages and a Python 3.12
# virtual environment in .venv. Quiet and quick when everything is present.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(clang-19 libomp-19-dev libclang-rt-19-dev libisl-dev libboost-graph-dev
          nlohmann-json3-dev libcurl4-openssl-dev libhwy-dev libopenblas-dev
          libgmp-dev libgtest-dev cmake ninja-build ccache)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "[setup] installing: ${missing[*]}"
    sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

venv="$root/.venv"
requirements="$root/scripts/requirements.txt"
stamp="$venv/.requirements.stamp"
if [ ! -x "$venv/bin/python" ]; then
    py=""
    if command -v pyenv >/dev/null 2>&1 && [ -x "$(pyenv root)/versions/3.12.1/bin/python3" ]; then
        py="$(pyenv root)/versions/3.12.1/bin/python3"
    elif command -v python3.12 >/dev/null 2>&1; then
        py="$(command -v python3.12)"
    else
        echo "[setup] Python 3.12 not found (expected pyenv's 3.12.1 or python3.12 on PATH)" >&2
        exit 1
    fi
    echo "[setup] creating .venv with $py"
    "$py" -m venv "$venv"
fi
if [ ! -f "$stamp" ] || ! cmp -s "$requirements" "$stamp"; then
    echo "[setup] installing Python packages"
    "$venv/bin/python" -m pip install -q --disable-pip-version-check -r "$requirements"
    cp "$requirements" "$stamp"
fi
