"""Makes the tests use the module of the build tree (VELK_BUILD_DIR, else build/), where the
runtime libraries lie beside it as in an installed package; without a build tree the
installed module is used."""

import os
import pathlib
import sys

_root = pathlib.Path(__file__).resolve().parents[2]
_build = pathlib.Path(os.environ.get("VELK_BUILD_DIR", _root / "build"))
_module_dir = _build / "python" / "lib"
if _module_dir.is_dir():
    sys.path.insert(0, str(_module_dir))


import pytest  # noqa: E402


@pytest.fixture(params=[0, 1, 2], ids=["as written", "simplified", "twice"])
def simplified_variants(request, monkeypatch):
    """Runs the test with its kernels as written, simplified once and simplified twice before
    they are compiled (velk_kernels.Kernel)."""
    import velk_kernels

    monkeypatch.setattr(velk_kernels.Kernel, "simplify_rounds", request.param)


@pytest.fixture
def tuning_server(monkeypatch, tmp_path):
    """A tuning service on 127.0.0.1 (tuning_service.py), reached without a proxy."""
    from tuning_service import TuningService

    for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("NO_PROXY", "127.0.0.1")
    monkeypatch.setenv("no_proxy", "127.0.0.1")
    monkeypatch.setenv("VELK_RPC_TIMEOUT", "20")
    folder = tmp_path / "tuning_service"
    folder.mkdir()
    service = TuningService(folder)
    try:
        yield service
    finally:
        service.stop()


def pytest_terminal_summary(terminalreporter):
    import velk_kernels

    changed = velk_kernels.SECOND_SIMPLIFY_CHANGED
    if changed:
        terminalreporter.write_line(
            "second simplify() changed: "
            + (", ".join(sorted(name for name, c in changed.items() if c)) or "none")
            + "; unchanged: "
            + (", ".join(sorted(name for name, c in changed.items() if not c)) or "none"))
