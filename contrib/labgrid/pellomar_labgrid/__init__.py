"""Pellomar for labgrid: a driver that flashes a target's unit with
pellomar-run over the target's serial port (PellomarDriver), and an example
strategy that flashes and then boots (PellomarStrategy).

Name the package in the environment file (``imports: [pellomar_labgrid]``)
with its folder on PYTHONPATH; see labgrid.md beside the examples.
"""
from .driver import PellomarDriver, PellomarError
from .strategy import PellomarStrategy

__all__ = ["PellomarDriver", "PellomarError", "PellomarStrategy"]
