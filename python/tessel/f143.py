"""The f143 8-bit float format: 1 sign, 4 exponent and 3 mantissa bits, one power-of-two scale per block.

Every function takes any C-contiguous buffer of the right item type (numpy arrays, ``array.array``,
memoryviews) and reads it in place; outputs are new numpy arrays unless ``out`` is given. The GIL is
released while blocks are converted.
"""

from ._tessel.f143 import (  # noqa: F401
    DEFAULT_BLOCK_SIZE,
    MAX_VALUE,
    NAN,
    block_scale,
    decode,
    decode_blocks,
    encode,
    encode_blocks,
)

__all__ = [
    "DEFAULT_BLOCK_SIZE",
    "MAX_VALUE",
    "NAN",
    "block_scale",
    "decode",
    "decode_blocks",
    "encode",
    "encode_blocks",
]
