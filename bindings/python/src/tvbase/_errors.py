"""Result codes as exceptions, with the names and meanings of the library's table."""
from __future__ import annotations

from dataclasses import dataclass
from typing import Dict, Optional

from ._result_codes import ROWS


@dataclass(frozen=True)
class ResultCode:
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
    and the export that failed as `call`."""

    def __init__(self, code: int, name: Optional[str] = None, meaning: Optional[str] = None,
                 *, call: Optional[str] = None) -> None:
        described = describe(code)
        self.code = code
        self.name = described.name if name is None else name
        self.meaning = described.meaning if meaning is None else meaning
        self.call = call
        super().__init__(code, self.name, self.meaning)

    def __str__(self) -> str:
        where = f"{self.call}: " if self.call else ""
        return f"{where}result code {self.code} ({self.name}): {self.meaning}"
