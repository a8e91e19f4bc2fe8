"""Utilities of the stand-in `vy` package: the SDK's logger."""

import logging

vysdklogger = logging.getLogger("vysdk")
