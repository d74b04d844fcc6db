"""f143 on buffers: blocks against the single-block functions, every accepted buffer, every misuse."""

import array

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

from tessel import f143

floats = hnp.arrays(np.float32, st.integers(0, 300), elements=st.floats(width=32, allow_nan=True, allow_infinity=True))


def bits(values):
    return np.asarray(values, dtype=np.float32).view(np.uint32)


@settings(max_examples=150, deadline=None)
@given(values=floats, block_size=st.integers(1, 70))
def test_blocks_equal_the_single_block_functions(values, block_size):
    codes, scales = f143.encode_blocks(values, block_size=block_size)
    assert codes.shape == values.shape and len(scales) == -(-len(values) // block_size)
    decoded = f143.decode_blocks(codes, scales, block_size=block_size)
    for k, start in enumerate(range(0, len(values), block_size)):
        block = values[start:start + block_size]
        assert scales[k] == f143.block_scale(block)
        assert np.array_equal(codes[start:start + block_size], f143.encode(block, int(scales[k])))
        assert np.array_equal(bits(decoded[start:start + block_size]), bits(f143.decode(codes[start:start + block_size], int(scales[k]))))


@settings(max_examples=50, deadline=None)
@given(codes=hnp.arrays(np.uint8, st.integers(0, 200)), scale=st.integers(-128, 127))
def test_decoding_then_encoding_at_the_same_scale_gives_the_codes_back(codes, scale):
    values = f143.decode(codes, scale)
    again = f143.encode(values, scale)
    # Every code but the NaN (0x80) decodes to a value that encodes to it, unless
    # the value left the float32 range at this scale.
    exact = (codes != f143.NAN) & np.isfinite(values)
    assert np.array_equal(again[exact], codes[exact])
    assert np.all(again[codes == f143.NAN] == f143.NAN)


@pytest.mark.parametrize(
    "values",
    [
        np.linspace(-300, 300, 100, dtype=np.float32),
        np.linspace(-3, 3, 100, dtype=np.float32).reshape(10, 10),
        array.array("f", np.linspace(-3, 3, 100, dtype=np.float32).tolist()),
        memoryview(np.linspace(-3, 3, 100, dtype=np.float32)),
        memoryview(bytearray(np.linspace(-3, 3, 100, dtype=np.float32).tobytes())).cast("f"),
    ],
    ids=["ndarray", "2-d", "array.array", "memoryview", "bytearray"],
)
def test_every_float32_buffer_is_read_in_place_and_outputs_too(values):
    expected_codes, expected_scales = f143.encode_blocks(np.asarray(values).ravel(), block_size=32)
    out, scales = np.empty(100, np.uint8), np.empty(4, np.int8)
    codes, scales_returned = f143.encode_blocks(values, block_size=32, out=out, scales=scales)
    assert codes is out and scales_returned is scales
    assert np.array_equal(out, expected_codes) and np.array_equal(scales, expected_scales)
    new_codes, _ = f143.encode_blocks(values, block_size=32)
    assert new_codes.shape == np.asarray(values).shape
    decoded = bytearray(400)
    f143.decode_blocks(memoryview(bytearray(out.tobytes())), memoryview(scales), block_size=32, out=memoryview(decoded).cast("f"))
    assert np.array_equal(np.frombuffer(decoded, np.float32), f143.decode_blocks(out, scales, block_size=32))


ONES = np.ones(8, np.float32)
READ_ONLY = np.zeros(8, np.uint8)
READ_ONLY.flags.writeable = False


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: f143.encode_blocks(np.ones(8)), TypeError, "values must be a float32 buffer, found format 'd' of 8-byte items"),
        (lambda: f143.encode_blocks(b"abcd"), TypeError, "values must be a float32 buffer, found format 'B' of 1-byte items"),
        (lambda: f143.encode_blocks(ONES[::2]), ValueError, "values must be C-contiguous"),
        (lambda: f143.encode_blocks(np.asfortranarray(np.ones((3, 4), np.float32))), ValueError, "values must be C-contiguous"),
        (lambda: f143.encode_blocks(ONES, block_size=0), ValueError, "f143 block size must be at least 1"),
        (lambda: f143.encode_blocks(ONES, out=READ_ONLY), ValueError, "out is read-only"),
        (lambda: f143.encode_blocks(ONES, out=bytes(8)), ValueError, "out is read-only"),
        (lambda: f143.encode_blocks(ONES, out=np.zeros(7, np.uint8)), ValueError, "out must hold 8 uint8 items, found 7"),
        (lambda: f143.encode_blocks(ONES, out=np.zeros(8, np.int8)), TypeError, "out must be a uint8 buffer, found format 'b' of 1-byte items"),
        (lambda: f143.encode_blocks(ONES, block_size=3, scales=np.zeros(2, np.int8)), ValueError, "scales must hold 3 int8 items, found 2"),
        (lambda: f143.decode_blocks(np.zeros(8, np.uint8), np.zeros(2, np.int8)), ValueError,
         "scales must hold 1 int8 items (8 codes in blocks of 64), found 2"),
        (lambda: f143.decode_blocks(np.zeros(8, np.uint8), np.zeros(1, np.uint8)), TypeError,
         "scales must be a int8 buffer, found format 'B' of 1-byte items"),
        (lambda: f143.decode_blocks(np.zeros(8, np.uint8), np.zeros(1, np.int8), out=np.zeros(8)), TypeError,
         "out must be a float32 buffer, found format 'd' of 8-byte items"),
        (lambda: f143.encode(ONES, 128), ValueError, "scale must be from -128 to 127, found 128"),
        (lambda: f143.encode_blocks(ONES, out=ONES.view(np.uint8)[:8]), ValueError, "cannot encode into bytes that overlap the values"),
    ],
)
def test_misuse_names_what_was_expected(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == message
