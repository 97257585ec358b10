"""The package's exceptions. Each carries the one-line message that the program quellar prints
after ``quellar: error:`` for the same input."""


class QuellarError(Exception):
    """A fit or simulation that failed: bad input or a failed step."""


class ModelError(QuellarError):
    """The model (its file, or the Model built in code) is refused: a malformed or unknown key,
    an unknown name in a formula, a start outside the bounds or refused by the engine, ..."""


class DataError(QuellarError):
    """The data are refused: a missing column, a malformed or missing number, too many rows, ..."""


class FitError(QuellarError):
    """The model and data were read, but the fit could not be run: nothing to adjust, fewer
    observations than parameters, a fitted point the module cannot solve at the start, ..."""
