"""Type stub of ``tessel.f143``: the f143 8-bit float format with one power-of-two scale per block."""

from typing import Any

import numpy as np
import numpy.typing as npt

DEFAULT_BLOCK_SIZE: int
MAX_VALUE: float
NAN: int

def encode_blocks(values: Any, *, block_size: int = 64, out: Any | None = None,
                  scales: Any | None = None) -> tuple[npt.NDArray[np.uint8], npt.NDArray[np.int8]]:
    """Every block of `block_size` float32 values encoded under its own scale: (codes, scales)."""
def decode_blocks(codes: Any, scales: Any, *, block_size: int = 64, out: Any | None = None) -> npt.NDArray[np.float32]:
    """The float32 values of f143 codes in blocks of `block_size`, block k under scales[k]."""
def block_scale(values: Any) -> int:
    """The scale `encode_blocks` gives a block holding `values`."""
def encode(values: Any, scale: int, *, out: Any | None = None) -> npt.NDArray[np.uint8]:
    """One block of float32 values encoded at `scale`."""
def decode(codes: Any, scale: int, *, out: Any | None = None) -> npt.NDArray[np.float32]:
    """One block of codes decoded at `scale`."""
