"""The Python RobustError and the internal-error exception."""

import pytest

import sarvek_py
from sarvek_py import RobustError


def test_robust_error_class():
    assert issubclass(RobustError, ValueError)
    assert RobustError.__bases__ == (ValueError,)
    assert RobustError.__module__ == "sarvek_py"
    assert RobustError.__name__ == "RobustError"
    assert RobustError.__doc__ == "Raised by robust estimation routines on invalid input or a failed fit."
    assert sarvek_py.RobustError is sarvek_py._sarvek_py.RobustError


@pytest.mark.skipif(not hasattr(sarvek_py, "huber"), reason="the loss factories are not registered yet")
def test_library_failure_from_a_public_entry_point():
    with pytest.raises(RobustError) as info:
        sarvek_py.huber(k=0)
    assert info.value.args == ("invalid tuning constant: 0",)
    assert info.value.__cause__ is None and info.value.__context__ is None
    with pytest.raises(ValueError):  # a ValueError handler catches every library failure
        sarvek_py.huber(k=-1)
    with pytest.raises(TypeError):
        sarvek_py.huber(k="1")


class TestThroughTheProbe:
    """Paths that no public input reaches: driven through the development probe."""

    @pytest.fixture(autouse=True)
    def _probe(self, probe):
        self.p = probe

    @pytest.mark.parametrize("k, message", [
        (0.0, "invalid tuning constant: 0"),
        (-1.5, "invalid tuning constant: -1.5"),
        (float("nan"), "invalid tuning constant: NaN"),
    ])
    def test_robust_error_is_raised_with_the_message_as_its_only_argument(self, k, message):
        # The probe is a separate binary with its own copy of the class.
        probe_error = self.p.RobustError
        assert probe_error.__bases__ == (ValueError,) and probe_error.__doc__ == RobustError.__doc__
        assert probe_error.__module__ == "sarvek_py" and probe_error.__name__ == "RobustError"
        with pytest.raises(probe_error) as info:
            self.p.robust(k)
        assert type(info.value) is probe_error
        assert info.value.args == (message,)
        assert str(info.value) == message
        assert info.value.__cause__ is None

    def test_fatal_failure_is_the_internal_error_and_reported(self, capsys):
        with pytest.raises(BaseException) as info:
            self.p.fatal([1.0])
        error = info.value
        assert not isinstance(error, Exception)
        assert type(error).__bases__ == (BaseException,)
        assert error.args == ("probe invariant broken",)
        assert "probe invariant broken" in capsys.readouterr().err
        # the same class every time, and the module keeps working
        with pytest.raises(BaseException) as again:
            self.p.fatal([])
        assert type(again.value) is type(error)
        assert again.value.args == ("internal failure without a description",)
        assert self.p.nothing() == 1.0

    def test_bad_alloc_is_memory_error(self):
        with pytest.raises(MemoryError):
            self.p.no_memory()
