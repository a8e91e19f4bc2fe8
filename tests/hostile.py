"""Argument objects shared by the tests: every conversion the module may ask of them raises."""


class Raising:
    """Every conversion the module may ask of an argument raises."""

    def __int__(self):
        raise ArithmeticError("int")

    def __float__(self):
        raise ArithmeticError("float")

    def __bool__(self):
        raise ArithmeticError("bool")

    def __len__(self):
        raise ArithmeticError("len")
