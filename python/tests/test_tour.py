"""docs/PYTHON.md runs as written: its code blocks in order, in one namespace."""

import re
from pathlib import Path

TOUR = Path(__file__).resolve().parents[2] / "docs" / "PYTHON.md"


def test_the_tour_runs(tmp_path, monkeypatch, capsys):
    blocks = re.findall(r"```python\n(.*?)```", TOUR.read_text(), re.S)
    assert len(blocks) >= 5
    monkeypatch.chdir(tmp_path)
    namespace = {}
    for block in blocks:
        exec(compile(block, str(TOUR), "exec"), namespace)
    printed = capsys.readouterr().out
    assert "case/host-result.bin  not valid JSON" in printed
    assert "/schedule/allocations/0/tile: tile 900 is outside the 64-tile schedule" in printed
