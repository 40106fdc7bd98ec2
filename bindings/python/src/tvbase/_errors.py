"""Result codes as exceptions, with the names and meanings of the library's table."""
from __future__ import annotations

from dataclasses import dataclass
from typing import Dict, Optional

from ._result_codes import ROWS


@dataclass(frozen=True)
class ResultCode:
    """A result code's number, its constant's name in the library's table, and
    its meaning in one line."""

    code: int
    name: str
    meaning: str


# The first row of a code names it; later rows only add Winsock numbers or
# statuses that map to the same code.
_BY_CODE: Dict[int, ResultCode] = {}
for _code, _name, _meaning, _winsock, _status, _call in ROWS:
    _BY_CODE.setdefault(_code, ResultCode(_code, _name, _meaning))


def describe(code: int) -> ResultCode:
    """The name and meaning of a result code, also of one outside the table:
    those arrive by rule (a Winsock number without a row and a server status
    the table does not list stand as themselves, a plug-in result r as r - 2),
    and are described by the same rules as the command-line client's."""
    known = _BY_CODE.get(code)
    if known is not None:
        return known
    if 10000 <= code < 12000:
        return ResultCode(code, "WINSOCK_ERROR", f"Windows Sockets error {code}")
    if -1000 < code < -2:
        return ResultCode(code, "PLUGIN_RESULT",
                          f"the integrated sign-on plug-in failed (result {code + 2})")
    return ResultCode(code, "SERVER_STATUS", f"the server refused the request (status {code})")


class TvbaseError(Exception):
    """A call of the library failed with a result code: TvbaseError(code, name,
    meaning), with the name and meaning of the library's table when not given,
    and the export that failed as `call`.

    `error_for(code)` picks the subclass that fits the code's class, so that
    `except TimeoutError` and `except ConnectionError` catch what they say."""

    def __init__(self, code: int, name: Optional[str] = None, meaning: Optional[str] = None,
                 *, call: Optional[str] = None) -> None:
        described = describe(code)
        self.code = code
        self.name = described.name if name is None else name
        self.meaning = described.meaning if meaning is None else meaning
        self.call = call
        super().__init__(code)
        # OSError, a base of some subclasses, would read three arguments as
        # errno, strerror and filename; the arguments stay the three given.
        self.args = (code, self.name, self.meaning)

    def __str__(self) -> str:
        where = f"{self.call}: " if self.call else ""
        return f"{where}result code {self.code} ({self.name}): {self.meaning}"

    def __reduce__(self):  # type: ignore[override]
        return (type(self), self.args, {"call": self.call})


class TvbaseConnectionError(TvbaseError, ConnectionError):
    """The connection failed: the host cannot be resolved or reached, the server
    closed or reset it, or a socket call failed (result codes 1101 to 1199 but
    1105)."""


class HostNotFound(TvbaseConnectionError):
    """The host name cannot be resolved (1123)."""


class TvbaseTimeout(TvbaseError, TimeoutError):
    """The server did not answer within the session's time-out (1105, also when
    the binding's own deadline for a call passed)."""


class SignOnRefused(TvbaseError):
    """The sign-on was refused (3011): wrong user or password, or no key phrase
    to wrap the password with."""


class ServerRefused(TvbaseError):
    """The server refused the request with a status (3000 + status, or a status
    the table does not list)."""


def _is_server_status(code: int) -> bool:
    row = _BY_CODE.get(code)
    if row is not None:
        return any(r[0] == code and r[4] is not None for r in ROWS) or code == -1
    return code != 0 and not 10000 <= code < 12000 and not -1000 < code < -2


def error_for(code: int, *, call: Optional[str] = None) -> TvbaseError:
    """The exception for a failed call, of the class its result code belongs to."""
    if code == 1105:
        return TvbaseTimeout(code, call=call)
    if code == 1123:
        return HostNotFound(code, call=call)
    if 1100 < code < 1200:
        return TvbaseConnectionError(code, call=call)
    if code == 3011:
        return SignOnRefused(code, call=call)
    if _is_server_status(code):
        return ServerRefused(code, call=call)
    return TvbaseError(code, call=call)
