"""The type stubs cover the package: every public function and class has a docstring and is in the
stub of its module, and the generated part of the top-level stub matches the built module."""

import ast
import importlib.util
from pathlib import Path

import pytest

import tessel

SOURCES = Path(__file__).resolve().parents[1]
MODULES = [tessel, tessel.f143, tessel.views, tessel.workload]


def stub_names(module):
    """Top-level names of the module's stub, and per class the names of its members."""
    name = "__init__" if module is tessel else module.__name__.rsplit(".", 1)[1]
    path = Path(tessel.__file__).parent / f"{name}.pyi"
    assert path.exists(), f"{path} is not installed beside the package"
    names, members = set(), {}
    for node in ast.parse(path.read_text()).body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
        elif isinstance(node, ast.Assign):
            names.update(target.id for target in node.targets)
        elif isinstance(node, ast.ImportFrom):
            names.update(alias.asname or alias.name for alias in node.names)
        if isinstance(node, ast.ClassDef):
            members[node.name] = {n.name for n in node.body if isinstance(n, ast.FunctionDef)} | {
                n.target.id for n in node.body if isinstance(n, ast.AnnAssign)}
    return names, members


def own_attributes(cls):
    """The public attributes the package defines on `cls` (not those of Python's base classes)."""
    seen = set()
    for klass in cls.__mro__:
        if klass.__module__.startswith("tessel"):
            seen.update(name for name in vars(klass) if not name.startswith("_"))
    return sorted(seen)


@pytest.mark.parametrize("module", MODULES, ids=lambda m: m.__name__)
def test_every_public_name_has_a_docstring_and_a_stub(module):
    names, members = stub_names(module)
    missing, undocumented = [], []
    for name in module.__all__:
        value = getattr(module, name)
        if name not in names:
            missing.append(name)
        if callable(value) and not (value.__doc__ or "").strip():
            undocumented.append(name)
        if isinstance(value, type):
            for attribute in own_attributes(value):
                if attribute not in members.get(name, set()):
                    missing.append(f"{name}.{attribute}")
                member = getattr(value, attribute)
                if callable(member) and not (member.__doc__ or "").strip():
                    undocumented.append(f"{name}.{attribute}")
    assert missing == [], "not in the stub"
    assert undocumented == [], "without a docstring"


def test_the_stub_matches_the_built_module():
    spec = importlib.util.spec_from_file_location("make_stub", SOURCES / "make_stub.py")
    make_stub = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(make_stub)
    written = (SOURCES / "tessel" / "__init__.pyi").read_text()
    assert make_stub.stub_text() == written, "run python/make_stub.py to write the stub again"
    assert (Path(tessel.__file__).parent / "py.typed").exists()
