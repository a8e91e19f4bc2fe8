"""A small stand-in for the SDK's `vy` package, kept for the tests and the examples.

The real SDK provides `vy`; c_sdk relies only on `vy.constant.CSDK_OPERATE_SUCCESS` and on
`vy.utils.vysdklogger` (an object with a `debug` method).
"""
