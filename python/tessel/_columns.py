"""Columns of record lists as numpy arrays and pandas frames."""

from __future__ import annotations

import numpy as np


class Columns(dict):
    """Column name -> numpy array, every array one row per record, in field order.

    Columns of names (enumerations, variant types, texts) hold numpy strings; ``to_pandas()`` makes
    them categorical columns without building one Python object per row.
    """

    def __init__(self, raw):
        super().__init__()
        self._raw = raw
        for name, values, categories in raw:
            if categories is None:
                self[name] = values
            else:
                names = np.array(categories, dtype=str) if categories else np.array([], dtype=str)
                self[name] = names[values] if len(values) else np.array([], dtype=names.dtype)

    def to_pandas(self):
        """A pandas DataFrame of the columns; columns of names become ``pandas.Categorical``."""
        pd = _pandas()
        data = {}
        for name, values, categories in self._raw:
            if categories is None:
                data[name] = values
            else:
                data[name] = pd.Categorical.from_codes(values.astype(np.int64), categories=list(categories))
        return pd.DataFrame(data)


def _pandas():
    try:
        import pandas
    except ImportError as error:  # pragma: no cover - depends on the machine
        raise ImportError(
            "to_pandas() needs pandas: pip install pandas, or apt install python3-pandas"
        ) from error
    return pandas


def to_numpy(self) -> Columns:
    """The list's numeric fields as columns: a dict of typed numpy arrays, one row per record.

    Numbers keep their width (tiles ``uint16``, addresses ``uint32``, phases ``uint64``), tensor and
    operation indexes are ``uint64``; enumerations, variant types and texts are numpy strings; a
    variant's numeric fields are columns ``<field>_<name>`` (0 in rows of other variants); fields of a
    nested record are ``<field>_<name>``; lists and maps are left out.
    """
    return Columns(self._columns())


def to_pandas(self):
    """The columns of ``to_numpy()`` as a pandas DataFrame (names as categoricals)."""
    return Columns(self._columns()).to_pandas()
