"""The one lock around the library's process-wide state.

The library keeps its list caches, the saved list context, the remembered name
and the sign-on flags per process, unguarded: a Count and its Data pages, or a
sign-on, must not overlap with another from a different thread. Every call of
this package that touches that state holds this lock for the whole Count and
all its pages (or the whole sign-on), so threads, each with its own session,
always get their own lists whole.
"""
import threading

process_lock = threading.RLock()
