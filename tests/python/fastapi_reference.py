"""A reference of the FastAPI module analysis written on CPython's ast.

Used as the oracle for the native analysis; it follows the same steps and
reports the same fields, in the same order.
"""
import ast
import io
import re
import tokenize

# Escapes the native reader decodes; a literal with any other has no value.
_ESCAPE = re.compile(r"\\(.)", re.S)
_DECODED = set("\\'\"\n")


def _string_value(source, node):
    """A str literal's value, or None as the native reader gives it."""
    if not isinstance(node, ast.Constant) or not isinstance(node.value, str):
        return None
    # Parenthesised, the literals of a concatenation may span lines.
    segment = "(" + ast.get_source_segment(source, node) + ")"
    for tok in tokenize.generate_tokens(io.StringIO(segment).readline):
        if tok.type != tokenize.STRING:
            continue
        prefix = tok.string[: len(tok.string) - len(tok.string.lstrip("rRuU"))]
        if "r" not in prefix.lower() and not set(_ESCAPE.findall(tok.string)) <= _DECODED:
            return None
    return node.value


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
    star_imports = []
    imported = set()
    modules = set()  # the names plain imports bind
    imports_fastapi = False

    def add(name):
        bound.setdefault(name, None)

    uvicorn_aliases, launchers = set(), set()
    for stmt in tree.body:
        if isinstance(stmt, ast.Import):
            for a in stmt.names:
                b = a.asname or a.name
                add(b)
                modules.add(a.asname or a.name.split(".")[0])
                if a.name == "fastapi":
                    module_aliases.add(b)
                    imports_fastapi = True
                if a.name == "uvicorn":
                    uvicorn_aliases.add(b)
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
                if module == "uvicorn" and stmt.level == 0 and a.name in ("run", "Config"):
                    launchers.add(b)
                if a.name == "*":
                    star_imports.append([module, stmt.level])
                    continue
                imported.add(b)
                if stmt.level <= 1:
                    imports.append([b, module, a.name, stmt.level])

    def fastapi_ref(e):
        return _is_ref(e, fastapi_aliases, module_aliases, "FastAPI")

    def router_ref(e):
        return _is_ref(e, router_aliases, module_aliases, "APIRouter")

    def app_annotation(e):
        if fastapi_ref(e):
            return True
        text = _string_value(source, e)
        if text is None:
            return False
        head, dot, tail = text.rpartition(".")
        return tail in fastapi_aliases if not dot else tail == "FastAPI" and head in module_aliases

    def app_call(e):
        return isinstance(e, ast.Call) and fastapi_ref(e.func)

    def returns_app(body):
        local = set()
        for s in body:
            if isinstance(s, ast.Assign) and app_call(s.value):
                local.update(t.id for t in s.targets if isinstance(t, ast.Name))
            elif isinstance(s, ast.AnnAssign) and s.value is not None and app_call(s.value):
                if isinstance(s.target, ast.Name):
                    local.add(s.target.id)
            elif isinstance(s, ast.Return) and s.value is not None:
                if app_call(s.value) or (isinstance(s.value, ast.Name) and s.value.id in local):
                    return True
        return False

    factories = []
    functions = []
    top_level = set()
    for stmt in tree.body:
        if isinstance(stmt, ast.ClassDef):
            top_level.add(stmt.name)
        if isinstance(stmt, (ast.FunctionDef, ast.AsyncFunctionDef)):
            top_level.add(stmt.name)
            functions.append(stmt.name)
            if (stmt.returns is not None and app_annotation(stmt.returns)) or returns_app(stmt.body):
                factories.append(stmt.name)
            add(stmt.name)

    uses_router = bool(router_aliases)
    apps = []
    calls = []
    all_names = None
    constants = {}

    def classify(target, value):
        nonlocal uses_router
        if not isinstance(target, ast.Name) or not isinstance(value, ast.Call):
            return
        if fastapi_ref(value.func):
            apps.append(target.id)
        elif router_ref(value.func):
            uses_router = True
        elif isinstance(value.func, ast.Attribute):
            base = value.func
            while isinstance(base, ast.Attribute):
                base = base.value
            if isinstance(base, ast.Name) and base.id in modules:
                calls.append(target.id)
        elif isinstance(value.func, ast.Name):
            if value.func.id in imported or value.func.id in top_level:
                calls.append(target.id)
            if value.func.id in factories:
                apps.append(target.id)

    def literals(target, value):
        nonlocal all_names
        if not isinstance(target, ast.Name) or value is None:
            return
        if target.id == "__all__":
            items = value.elts if isinstance(value, (ast.List, ast.Tuple)) else None
            values = None if items is None else [_string_value(source, e) for e in items]
            all_names = None if values is None or None in values else values
            return
        text = _string_value(source, value)
        if text is not None:
            constants[target.id] = text
        else:
            constants.pop(target.id, None)

    def module_statements(body, nested=False):
        for s in body:
            yield s, nested
            if isinstance(s, ast.If):
                yield from module_statements(s.body, True)
                yield from module_statements(s.orelse, True)
            elif isinstance(s, (ast.Try, getattr(ast, "TryStar", ast.Try))):
                yield from module_statements(s.body, True)
                for h in s.handlers:
                    yield from module_statements(h.body, True)
                yield from module_statements(s.orelse, True)
                yield from module_statements(s.finalbody, True)

    for stmt, nested in module_statements(tree.body):
        if isinstance(stmt, ast.Assign):
            for t in stmt.targets:
                classify(t, stmt.value)
                if not nested:
                    if isinstance(t, ast.Name):
                        add(t.id)
                    literals(t, stmt.value)
        elif isinstance(stmt, ast.AnnAssign):
            if stmt.value is not None:
                classify(stmt.target, stmt.value)
            if not nested:
                if isinstance(stmt.target, ast.Name):
                    add(stmt.target.id)
                literals(stmt.target, stmt.value)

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

    def launcher(f):
        if isinstance(f, ast.Name):
            return f.id in launchers
        return (isinstance(f, ast.Attribute) and f.attr in ("run", "Config") and isinstance(f.value, ast.Name)
                and (f.value.id == "uvicorn" or f.value.id in uvicorn_aliases))

    launch_strings = []
    calls_found = [n for n in ast.walk(tree) if isinstance(n, ast.Call) and launcher(n.func)]
    calls_found.sort(key=lambda n: (n.lineno, n.col_offset, n.end_lineno, n.end_col_offset))
    for call in calls_found:
        app = call.args[0] if call.args and not isinstance(call.args[0], ast.Starred) else None
        factory = False
        for k in call.keywords:
            if k.arg == "app" and app is None:
                app = k.value
            if k.arg == "factory":
                factory = isinstance(k.value, ast.Constant) and k.value.value is True
        text = None if app is None else _string_value(source, app)
        if text is not None and ":" in text:
            launch_strings.append([text, factory])

    return {
        "app_instances": apps,
        "factories": factories,
        "imports": imports,
        "bound_names": list(bound),
        "functions": functions,
        "bound_to_calls": calls,
        "star_imports": star_imports,
        "all_names": all_names,
        "string_constants": constants,
        "launch_strings": launch_strings,
        "uses_router": uses_router,
        "imports_fastapi": imports_fastapi,
    }
