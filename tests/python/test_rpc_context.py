"""Tuning contexts from Python: the three classes, the static builders with the sources they
read, and the access token, which never shows in any output or error."""

import types

import pytest

import _velk

TOKEN = "s3cret-token-value"
LOCAL = "http://127.0.0.1:8080/quon/transfertune"


@pytest.fixture
def environment(tmp_path, monkeypatch):
    """HOME in a temporary folder, no token, configuration or proxy variables, and no session
    file."""
    monkeypatch.setenv("HOME", str(tmp_path))
    for name in ("QUON_ACCESS_TOKEN", "VELK_QUON_TOKEN_FILE", "VELK_RPC_CONFIG", "RPC_HEADER",
                 "VELK_RPC_LOCAL_ADDRESS", "VELK_RPC_HOSTED_ADDRESS", "http_proxy",
                 "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("VELK_QUON_SESSION_FILE", str(tmp_path / "no-session"))
    monkeypatch.setenv("NO_PROXY", "127.0.0.1")
    return monkeypatch


def _info(address, names=""):
    return f"[INFO] Using RPC target {address}, headers: [{names}]\n"


def test_classes():
    names = list(vars(_velk))
    order = ["CMathFunction", "RpcContext", "SimpleRpcContext", "VantorelTransfertuningRpcContext",
             "DebugInfo"]
    assert [names.index(n) for n in order] == sorted(names.index(n) for n in order)
    with pytest.raises(TypeError):
        _velk.RpcContext()
    assert issubclass(_velk.SimpleRpcContext, _velk.RpcContext)
    assert issubclass(_velk.VantorelTransfertuningRpcContext, _velk.SimpleRpcContext)
    context = _velk.SimpleRpcContext("http://127.0.0.1:9", "e", {"A": "1"})
    assert type(context) is _velk.SimpleRpcContext
    # Any mapping of strings; other types are refused by the binding.
    _velk.SimpleRpcContext(host="h", endpoint="e", headers=types.MappingProxyType({"A": "1"}))
    for bad in ((1, "e", {}), ("h", "e", {"A": 1}), ("h", "e", {1: "A"})):
        with pytest.raises(TypeError):
            _velk.SimpleRpcContext(*bad)
    with pytest.raises(TypeError):
        _velk.VantorelTransfertuningRpcContext(5)


def test_builders_print_the_target_and_return_new_objects(environment, tmp_path, capfd):
    auto = _velk.SimpleRpcContext.build_auto()
    assert type(auto) is _velk.SimpleRpcContext
    assert capfd.readouterr().err == _info(LOCAL)
    assert _velk.SimpleRpcContext.build_auto() is not auto
    assert _velk.SimpleRpcContext.build_local() is not _velk.SimpleRpcContext.build_local()
    capfd.readouterr()

    config = tmp_path / "config.json"
    config.write_text('{"SERVER": "http://127.0.0.1:9/quon", "ENDPOINT": "e", '
                      '"HEADERS": {"H": "' + TOKEN + '"}}')
    environment.setenv("VELK_RPC_CONFIG", str(config))
    environment.setenv("RPC_HEADER", "just a hint")
    first = _velk.SimpleRpcContext.build_from_file(str(config))
    second = _velk.SimpleRpcContext.build_from_env()
    third = _velk.SimpleRpcContext.build_auto()
    assert len({id(first), id(second), id(third)}) == 3
    printed = capfd.readouterr()
    lines = printed.err.splitlines(keepends=True)
    assert lines[:2] == [_info("http://127.0.0.1:9/quon/e", "H, ")] * 2
    assert lines[2] in (_info("http://127.0.0.1:9/quon/e", "H, RPC-Hint, "),
                        _info("http://127.0.0.1:9/quon/e", "RPC-Hint, H, "))
    assert TOKEN not in printed.out + printed.err

    # build_local reads neither variable.
    _velk.SimpleRpcContext.build_local()
    assert capfd.readouterr().err == _info(LOCAL)


def test_builder_failures(environment, tmp_path, capfd):
    with pytest.raises(RuntimeError, match="^No server configured$"):
        _velk.SimpleRpcContext.build_from_env()
    environment.setenv("VELK_RPC_CONFIG", "")
    with pytest.raises(RuntimeError, match="^No server configured$"):
        _velk.SimpleRpcContext.build_from_env()
    missing = tmp_path / "missing.json"
    environment.setenv("VELK_RPC_CONFIG", str(missing))
    with pytest.raises(RuntimeError, match=f"^Config file not readable: {missing}$"):
        _velk.SimpleRpcContext.build_auto()

    malformed = tmp_path / "malformed.json"
    malformed.write_text('{"SERVER": "http://127.0.0.1:9", "HEADERS": {"Authorization": "Token '
                         + TOKEN + '}}')
    with pytest.raises(RuntimeError, match="parse error at line 1, column") as error:
        _velk.SimpleRpcContext.build_from_file(str(malformed))
    assert TOKEN not in str(error.value)

    injected = tmp_path / "injected.json"
    injected.write_text('{"SERVER": "http://127.0.0.1:9", "HEADERS": {"X": "a\\r\\nB: c"}}')
    with pytest.raises(RuntimeError, match='^Request header "X" contains a control character$'):
        _velk.SimpleRpcContext.build_from_file(str(injected))
    environment.delenv("VELK_RPC_CONFIG")
    environment.setenv("RPC_HEADER", "X: a\nB: c")
    with pytest.raises(RuntimeError, match='^Request header "X" contains a control character$'):
        _velk.SimpleRpcContext.build_auto()
    with pytest.raises(RuntimeError, match='^Request header "X" contains a control character$'):
        _velk.SimpleRpcContext("http://127.0.0.1:9", "e", {"X": TOKEN + "\r\nB: c"})
    assert capfd.readouterr().err == ""


def test_hosted_context_from_the_token(environment, tmp_path, capfd):
    with pytest.raises(RuntimeError, match=r"^QUON access token not found in QUON_ACCESS_TOKEN "
                                           r"or \$HOME/\.config/quon/token$"):
        _velk.VantorelTransfertuningRpcContext.from_quon_config()

    token_file = tmp_path / ".config" / "quon" / "token"
    token_file.parent.mkdir(parents=True)
    token_file.write_text(TOKEN + "\n")
    environment.setenv("VELK_RPC_HOSTED_ADDRESS", "https://tuning.example")
    context = _velk.VantorelTransfertuningRpcContext.from_quon_config()
    assert type(context) is _velk.VantorelTransfertuningRpcContext
    assert _velk.VantorelTransfertuningRpcContext.from_quon_config() is not context
    assert capfd.readouterr().err == "[INFO] Using Vantorel QUON Backend\n" * 2

    token_file.write_text(TOKEN + "\r\nX-Injected: 1\n")
    with pytest.raises(RuntimeError, match="contains a control character") as error:
        _velk.VantorelTransfertuningRpcContext.from_quon_config()
    assert str(error.value) == f"The access token from {token_file} contains a control character"
    environment.setenv("QUON_ACCESS_TOKEN", TOKEN + "\n")
    with pytest.raises(RuntimeError, match="^The access token from QUON_ACCESS_TOKEN contains"):
        _velk.VantorelTransfertuningRpcContext.from_quon_config()
    with pytest.raises(RuntimeError, match="^The access token contains a control character$"):
        _velk.VantorelTransfertuningRpcContext(TOKEN + "\n")

    environment.setenv("VELK_RPC_HOSTED_ADDRESS", "http://tuning.example")
    with pytest.raises(RuntimeError, match="^VELK_RPC_HOSTED_ADDRESS must be an https address$"):
        _velk.VantorelTransfertuningRpcContext(TOKEN)
    printed = capfd.readouterr()
    assert TOKEN not in printed.out + printed.err
