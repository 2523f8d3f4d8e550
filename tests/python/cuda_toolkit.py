"""The CUDA toolkit the compile driver uses, found the way the driver finds it: CUDA_HOME, the
search path, then /usr/local/cuda. The machines that run these tests have one; a missing
toolkit fails the test that needs it, naming what was looked for, instead of skipping it."""

import os
import pathlib
import shutil

import pytest

DEFAULT_ROOT = pathlib.Path("/usr/local/cuda")


def toolkit_root():
    home = os.environ.get("CUDA_HOME")
    if home and os.access(pathlib.Path(home) / "bin" / "nvcc", os.X_OK):
        return pathlib.Path(home)
    found = shutil.which("nvcc")
    if found:
        for nvcc in (pathlib.Path(found), pathlib.Path(found).resolve()):
            if (nvcc.parent.parent / "include" / "cuda_runtime.h").is_file():
                return nvcc.parent.parent
    if os.access(DEFAULT_ROOT / "bin" / "nvcc", os.X_OK):
        return DEFAULT_ROOT
    pytest.fail("CUDA toolkit not found: no nvcc under CUDA_HOME, on the search path or in "
                f"{DEFAULT_ROOT / 'bin'}")
