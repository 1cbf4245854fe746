"""The extension's dynamic symbol table: it exports its init function only,
so that nothing of ours can bind to (or be bound by) another extension's copy
of the C++ library at load time."""

import shutil
import subprocess
import sys

import pytest

from sarvek_py import _sarvek_py


@pytest.mark.skipif(not sys.platform.startswith("linux") or shutil.which("nm") is None, reason="ELF and binutils' nm")
def test_only_the_init_function_is_exported():
    listed = subprocess.run(["nm", "-D", "--defined-only", _sarvek_py.__file__], capture_output=True, text=True,
                            check=True).stdout.split("\n")
    names = [line.split()[-1] for line in listed if line.strip()]
    assert names == ["PyInit__sarvek_py"]
