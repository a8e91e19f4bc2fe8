"""Constants of the stand-in `vy` package."""

# Status value that every core-library call returns on success (vydef.h: CSDK_OPERATE_SUCCESS).
CSDK_OPERATE_SUCCESS = 0
