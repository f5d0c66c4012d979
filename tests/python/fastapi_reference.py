"""A reference of the FastAPI module analysis written on CPython's ast.

Used as the oracle for the native analysis; it follows the same steps and
reports the same fields, in the same order.
"""
import ast


def _is_ref(e, aliases, module_aliases, symbol):
    if isinstance(e, ast.Name):
        return e.id in aliases
    return (
        isinstance(e, ast.Attribute)
        and e.attr == symbol
        and isinstance(e.value, ast.Name)
        and e.value.id in module_aliases
    )


def analyze(source):
    tree = ast.parse(source)
    fastapi_aliases, router_aliases, module_aliases = set(), set(), set()
    bound = {}
    imports = []
    imports_fastapi = False

    def add(name):
        bound.setdefault(name, None)

    for stmt in tree.body:
        if isinstance(stmt, ast.Import):
            for a in stmt.names:
                b = a.asname or a.name
                add(b)
                if a.name == "fastapi":
                    module_aliases.add(b)
                    imports_fastapi = True
        elif isinstance(stmt, ast.ImportFrom):
            module = stmt.module or ""
            for a in stmt.names:
                b = a.asname or a.name
                add(b)
                if module == "fastapi" and stmt.level == 0:
                    imports_fastapi = True
                    if a.name == "APIRouter":
                        router_aliases.add(b)
                    if a.name == "FastAPI":
                        fastapi_aliases.add(b)
                if stmt.level <= 1 and a.name != "*":
                    imports.append([b, module, a.name, stmt.level])

    def fastapi_ref(e):
        return _is_ref(e, fastapi_aliases, module_aliases, "FastAPI")

    def router_ref(e):
        return _is_ref(e, router_aliases, module_aliases, "APIRouter")

    factories = []
    for stmt in tree.body:
        if isinstance(stmt, (ast.FunctionDef, ast.AsyncFunctionDef)):
            factory = stmt.returns is not None and fastapi_ref(stmt.returns)
            if not factory:
                factory = any(
                    isinstance(s, ast.Return) and isinstance(s.value, ast.Call) and fastapi_ref(s.value.func)
                    for s in stmt.body
                )
            if factory:
                factories.append(stmt.name)
            add(stmt.name)

    uses_router = bool(router_aliases)
    apps = []

    def classify(target, value):
        nonlocal uses_router
        if not isinstance(target, ast.Name) or not isinstance(value, ast.Call):
            return
        if fastapi_ref(value.func):
            apps.append(target.id)
        elif router_ref(value.func):
            uses_router = True
        elif isinstance(value.func, ast.Name) and value.func.id in factories:
            apps.append(target.id)

    for stmt in tree.body:
        if isinstance(stmt, ast.Assign):
            for t in stmt.targets:
                if isinstance(t, ast.Name):
                    add(t.id)
                classify(t, stmt.value)
        elif isinstance(stmt, ast.AnnAssign):
            if isinstance(stmt.target, ast.Name):
                add(stmt.target.id)
            if stmt.value is not None:
                classify(stmt.target, stmt.value)

    def collect(body):
        for s in body:
            if isinstance(s, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
                add(s.name)
            elif isinstance(s, ast.Assign):
                for t in s.targets:
                    if isinstance(t, ast.Name):
                        add(t.id)
            elif isinstance(s, ast.AnnAssign):
                if isinstance(s.target, ast.Name):
                    add(s.target.id)
            elif isinstance(s, ast.If):
                collect(s.body)
                collect(s.orelse)
            elif isinstance(s, (ast.Try, getattr(ast, "TryStar", ast.Try))):
                collect(s.body)
                for h in s.handlers:
                    collect(h.body)
                collect(s.orelse)
                collect(s.finalbody)
            elif isinstance(s, ast.Import):
                for a in s.names:
                    add(a.asname or a.name.split(".")[0])
            elif isinstance(s, ast.ImportFrom):
                for a in s.names:
                    if a.name != "*":
                        add(a.asname or a.name)

    collect(tree.body)
    return {
        "app_instances": apps,
        "factories": factories,
        "imports": imports,
        "bound_names": list(bound),
        "uses_router": uses_router,
        "imports_fastapi": imports_fastapi,
    }
