"""PellomarStrategy: an example strategy that flashes the unit and then boots
what it flashed.

States: ``off`` (power off; needs a power driver), ``flashed`` (pellomar-run
has flashed the unit through its loader; the loader still runs) and
``booted`` (the loader was told to start the application, and the console
saw its prompt). Written for pellomar-unit's loader (``RUN`` starts the
application, whose prompt is ``#``); for a board of your own set
``boot_command`` and ``boot_expect``, or copy this file and boot as your
board boots (a power cycle, a reset line).
"""
import enum

import attr

from labgrid.factory import target_factory
from labgrid.step import step
from labgrid.strategy.common import Strategy, StrategyError

__all__ = ["PellomarStrategy", "Status"]


class Status(enum.Enum):
    unknown = 0
    off = 1
    flashed = 2
    booted = 3


@target_factory.reg_driver
@attr.s(eq=False)
class PellomarStrategy(Strategy):
    """Flash with PellomarDriver, then boot on the console.

    Args:
        boot_command (str): the line that starts the application, sent with
            a carriage return as the loader expects (default ``RUN``)
        boot_expect (str): what the console shows once the application runs
            (a pexpect pattern; default ``#``, the application's prompt)
        boot_timeout (float): seconds to wait for it (default 30)
    """

    bindings = {
        "flasher": "PellomarDriver",
        "console": "ConsoleProtocol",
        "power": {"PowerProtocol", None},
    }

    status = attr.ib(default=Status.unknown)
    boot_command = attr.ib(default="RUN", validator=attr.validators.instance_of(str))
    boot_expect = attr.ib(default="#", validator=attr.validators.instance_of(str))
    boot_timeout = attr.ib(default=30.0, validator=attr.validators.instance_of((int, float)))

    @step(args=["status"])
    def transition(self, status):
        if not isinstance(status, Status):
            status = Status[status]
        if status == Status.unknown:
            raise StrategyError(f"can not transition to {status}")
        if status == self.status:
            return
        if status == Status.off:
            if self.power is None:
                raise StrategyError("no power driver bound: cannot switch the unit off")
            self.target.deactivate(self.console)
            self.target.activate(self.power)
            self.power.off()
        elif status == Status.flashed:
            if self.power is not None:
                self.target.activate(self.power)
                self.power.on()
            # The driver takes the console off the port for the run and gives
            # it back afterwards.
            self.target.activate(self.flasher)
            self.flasher.flash()
        elif status == Status.booted:
            self.transition(Status.flashed)
            self.target.activate(self.console)
            # What the unit said before is not the booted application's.
            self.console.settle(0.1, timeout=2.0)
            self.console.write(self.boot_command.encode() + b"\r")
            self.console.expect(self.boot_expect, timeout=self.boot_timeout)
        self.status = status

    def force(self, status):
        if not isinstance(status, Status):
            status = Status[status]
        self.status = status
