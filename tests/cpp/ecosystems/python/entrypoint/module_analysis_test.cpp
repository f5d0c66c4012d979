/*
 * Checks analyze_module, which parses Python source and reports app instances, factory functions,
 * imports, module-level bound names, string constants, star imports with `__all__`, and flags for
 * how a script starts itself. Without a second argument the cases recognise FastAPI. kNoAppClass,
 * kFlaskApp or a local AppClass table changes which calls make apps and which go to
 * bound_to_calls. Parse errors are kept, capped, beside results from the tree recovered around
 * them. is_python_identifier and star_exports are tested on their own.
 */
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ecosystems/python/entrypoint/module_analysis.h"

namespace fa = tolvane::python::entrypoint;

namespace {

// Compares by exact string, so `os.path` and `os` are separate entries.
bool bound(const fa::ModuleAnalysis& a, const std::string& name) { return a.bound_names.contains(name); }

}  // namespace

// FastAPI counts only when reached through a module-level import of `fastapi`: the imported name,
// its alias, or `FastAPI` as an attribute of the module or its alias. The `fastapi.applications`
// path and an unimported name do not count. Every target of a chained assignment counts, as does
// an annotated target, but a bare class reference or an attribute of a new instance does not.
TEST(ModuleAnalysis, RecognisesFastApiReferences) {
    struct Case {
        const char* src;
        std::vector<std::string> apps;
    };
    const Case cases[] = {
        {"app = FastAPI()\n", {}},
        {"from fastapi import FastAPI\napp = FastAPI()\n", {"app"}},
        {"import fastapi\napplication = fastapi.FastAPI()\n", {"application"}},
        {"from fastapi import FastAPI as F\napp = F()\n", {"app"}},
        {"from fastapi.applications import FastAPI\napp = FastAPI()\n", {}},
        {"import fastapi\napp = fastapi.applications.FastAPI()\n", {}},
        {"import fastapi as f\napp = f.FastAPI()\nother = f.APIRouter()\n", {"app"}},
        {"from fastapi import FastAPI\na = b = FastAPI()\n", {"a", "b"}},
        {"from fastapi import FastAPI\napp: FastAPI = FastAPI()\n", {"app"}},
        {"from fastapi import FastAPI\napp = FastAPI\nx = FastAPI().x\n", {}},
        // Only top-level imports make aliases.
        {"if True:\n    from fastapi import FastAPI\napp = FastAPI()\n", {}},
        // A factory makes its callers' targets apps, wherever it is defined.
        {"from fastapi import FastAPI\napp = create_app()\ndef create_app():\n    return FastAPI()\n", {"app"}},
        {"from fastapi import FastAPI\ndef create_app() -> FastAPI:\n    pass\napp = create_app()\n", {"app"}},
    };
    for (const auto& c : cases) {
        fa::ModuleAnalysis a = fa::analyze_module(c.src);
        EXPECT_EQ(a.app_instances, c.apps) << c.src;
    }
}

// A function is a factory when its top-level body returns a FastAPI call, or returns a local bound
// to one by an earlier statement. A return annotation naming the class also makes a factory,
// including a string resolved through the module's aliases. A return inside `if`, a return before
// the binding, a call of another function and a method of a class make no factory; async functions
// qualify.
TEST(ModuleAnalysis, FactoriesReturnANewApp) {
    struct Case {
        const char* src;
        std::vector<std::string> factories;
    };
    const Case cases[] = {
        // A local bound to the app and returned: how most factories read.
        {"from fastapi import FastAPI\ndef make():\n    app = FastAPI()\n    return app\n", {"make"}},
        {"from fastapi import FastAPI\ndef make():\n    app: FastAPI = FastAPI()\n    app.x = 1\n    return app\n", {"make"}},
        {"from fastapi import FastAPI\ndef make():\n    return app\n    app = FastAPI()\n", {}},
        {"from fastapi import FastAPI\ndef make():\n    app = other()\n    return app\n", {}},
        {"import fastapi as f\ndef make() -> 'f.FastAPI':\n    ...\n", {"make"}},
        {"from fastapi import FastAPI as F\ndef make() -> \"F\":\n    ...\n", {"make"}},
        {"from fastapi import FastAPI\ndef make() -> \"Starlette\":\n    ...\n", {}},
        {"from fastapi import FastAPI\ndef make():\n    return FastAPI()\n", {"make"}},
        {"from fastapi import FastAPI\nasync def make():\n    return FastAPI(title='x')\n", {"make"}},
        {"import fastapi\ndef make() -> fastapi.FastAPI:\n    ...\n", {"make"}},
        {"from fastapi import FastAPI\ndef make():\n    if x:\n        return FastAPI()\n", {}},
        {"from fastapi import FastAPI\nclass C:\n    def make(self):\n        return FastAPI()\n", {}},
        {"from fastapi import FastAPI\ndef a():\n    return FastAPI()\ndef b() -> FastAPI:\n    pass\n", {"a", "b"}},
    };
    for (const auto& c : cases) {
        fa::ModuleAnalysis a = fa::analyze_module(c.src);
        EXPECT_EQ(a.factories, c.factories) << c.src;
    }
}

// Bound names come from module-level statements and from if/elif/else and try/except/else/finally
// bodies, not from loop, with, def or class bodies. `import os.path` binds both `os.path` and
// `os`. In finally, `import in_finally.sub` binds only `in_finally`, and `from . import views as
// v` binds `v` rather than `views`.
TEST(ModuleAnalysis, BoundNamesFollowIfAndTryOnly) {
    const char* src =
        "import os.path\n"
        "from . import views as v\n"
        "if TYPE_CHECKING:\n    from x import in_if\nelif y:\n    in_elif = 1\nelse:\n    in_else: int\n"
        "try:\n    in_try = 1\nexcept E:\n    in_except = 1\nelse:\n    in_try_else = 1\nfinally:\n"
        "    import in_finally.sub\n"
        "for in_for in x:\n    in_for_body = 1\n"
        "with a as in_with:\n    in_with_body = 1\n"
        "def f():\n    in_def = 1\n"
        "class C:\n    in_class = 1\n"
        "while x:\n    in_while = 1\n";
    fa::ModuleAnalysis a = fa::analyze_module(src);
    for (const char* name : {"os.path", "os", "v", "in_if", "in_elif", "in_else", "in_try", "in_except",
                             "in_try_else", "in_finally", "f", "C"}) {
        EXPECT_TRUE(bound(a, name)) << name;
    }
    for (const char* name : {"in_for", "in_for_body", "in_with", "in_with_body", "in_def", "in_class", "in_while",
                             "in_finally.sub", "views"}) {
        EXPECT_FALSE(bound(a, name)) << name;
    }
}

// Each ModuleImport holds the bound name, the module with its leading dots moved into the level,
// the imported name and that level. So `.core` becomes `core` at level 1, and `from . import` has
// an empty module. The level-2 import, the star import and the plain `import fastapi.routing` give
// no entry.
TEST(ModuleAnalysis, ImportsAndFlags) {
    fa::ModuleAnalysis a = fa::analyze_module(
        "from fastapi import APIRouter as R, FastAPI\n"
        "from .core import app as application\n"
        "from . import views\n"
        "from ..up import skipped\n"
        "from pkg.sub import *\n"
        "import fastapi.routing\n");
    std::vector<fa::ModuleImport> expected = {
        {"R", "fastapi", "APIRouter", 0},
        {"FastAPI", "fastapi", "FastAPI", 0},
        {"application", "core", "app", 1},
        {"views", "", "views", 1},
    };
    EXPECT_EQ(a.imports, expected);
    EXPECT_TRUE(a.uses_router);
    EXPECT_TRUE(a.imports_fastapi);

    // Using APIRouter through the imported fastapi module also sets both flags.
    fa::ModuleAnalysis b = fa::analyze_module("import fastapi\nrouter = fastapi.APIRouter()\n");
    EXPECT_TRUE(b.uses_router);
    EXPECT_TRUE(b.imports_fastapi);
    // Imports that name only fastapi.routing set neither flag.
    fa::ModuleAnalysis c = fa::analyze_module("import fastapi.routing\nfrom fastapi.routing import APIRouter\n");
    EXPECT_FALSE(c.uses_router);
    EXPECT_FALSE(c.imports_fastapi);
}

TEST(ModuleAnalysis, EmptyTextIsEmpty) {
    fa::ModuleAnalysis a = fa::analyze_module("");
    EXPECT_TRUE(a.parse_errors.empty());
    EXPECT_TRUE(a.app_instances.empty());
    EXPECT_TRUE(a.factories.empty());
    EXPECT_TRUE(a.imports.empty());
    EXPECT_TRUE(a.bound_names.empty());
    EXPECT_FALSE(a.uses_router);
    EXPECT_FALSE(a.imports_fastapi);
}

TEST(ModuleAnalysis, ParseErrorsAreCappedAndLocated) {
    std::string seven;
    for (int i = 0; i < 7; ++i) seven += "x = = " + std::to_string(i) + "\n";
    seven += "from fastapi import FastAPI\napp = FastAPI()\n";
    fa::ModuleAnalysis a = fa::analyze_module(seven);
    ASSERT_EQ(a.parse_errors.size(), 5u);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(a.parse_errors[i].second.start_line, i + 1);
        EXPECT_EQ(a.parse_errors[i].second.start_col, 5u);
    }
    // The tree built despite the errors is still read.
    EXPECT_EQ(a.app_instances, std::vector<std::string>{"app"});

    // A byte-order mark is not a column.
    fa::ModuleAnalysis b = fa::analyze_module("\xEF\xBB\xBFx = = 1\n");
    // The three mark bytes shift nothing: the second `=` keeps start_col 5, and end_col 6 lies one
    // past it.
    ASSERT_EQ(b.parse_errors.size(), 1u);
    EXPECT_EQ(b.parse_errors[0].second.start_line, 1u);
    EXPECT_EQ(b.parse_errors[0].second.start_col, 5u);
    EXPECT_EQ(b.parse_errors[0].second.end_col, 6u);

    fa::ModuleAnalysis c = fa::analyze_module("x = (\n");
    ASSERT_EQ(c.parse_errors.size(), 1u);
    EXPECT_EQ(c.parse_errors[0].first, "'(' was never closed");
}

// An application defined after broken code is still found.
TEST(ModuleAnalysis, AppAfterBrokenCode) {
    // Broken code sits before the app: an unclosed call, a print statement without parentheses, a
    // stray `)` inside a method, an unterminated string and an `if` without a colon.
    const char* cases[] = {
        "from fastapi import FastAPI\nx = foo(\ndef helper():\n    pass\napp = FastAPI()\n",
        "from fastapi import FastAPI\nprint 'hello'\napp = FastAPI()\n",
        "from fastapi import FastAPI\nclass A:\n    def f(self):\n        return )\napp = FastAPI()\n",
        "from fastapi import FastAPI\nx = 'unterminated\napp = FastAPI()\n",
        "from fastapi import FastAPI\nif x\n    y = 1\napp = FastAPI()\n",
    };
    for (const char* src : cases) {
        fa::ModuleAnalysis a = fa::analyze_module(src);
        EXPECT_FALSE(a.parse_errors.empty()) << src;
        EXPECT_EQ(a.app_instances, std::vector<std::string>{"app"}) << src;
    }
}

TEST(ModuleAnalysis, PythonIdentifiers) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"", false},
        {"app", true},
        {"_app2", true},
        {"2app", false},
        {"my-app", false},
        {"a.b", false},
        {"class", true},  // keywords are not rejected
        {"\xc3\xa9t\xc3\xa9", true},                 // été
        {"x\xc2\xb2", true},                         // x², ² is No
        {"\xc2\xb2x", false},                        // numeric first
        {"x\xe2\x85\xa0", true},                     // Ⅰ (Nl, also Alphabetic)
        {"\xd9\xa3", false},                         // ٣ Arabic-Indic digit first
        {"a\xd9\xa3", true},                         // ... and after a letter
        {"a\xcc\x81", false},                        // a combining mark is neither
        {"\xe4\xb8\xad\xe6\x96\x87", true},          // 中文
        {"a b", false},
        {"a\xff", false},                            // not UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fa::is_python_identifier(c.text), c.ok) << c.text;
    }
}

// app_class picks which class makes an app, and an assignment from any other call the module can
// resolve puts its target in bound_to_calls. Resolvable means an imported name, a function or
// class defined here, or an attribute chain through an imported module by full dotted name or
// alias. `unknown()`, an attribute of a local object, `core.wsgi` when only `django.core.wsgi` is
// imported, and a name a star import might supply give nothing.
TEST(ModuleAnalysis, OtherFrameworksAppClasses) {
    struct Case {
        const char* src;
        fa::AppClasses app_class;
        std::vector<std::string> apps;
        std::vector<std::string> calls;  // bound_to_calls
    };
    const Case cases[] = {
        {"from flask import Flask\napp = Flask(__name__)\n", fa::kFlaskApp, {"app"}, {}},
        {"import flask\napp = flask.Flask(__name__)\n", fa::kFlaskApp, {"app"}, {}},
        // The FastAPI class means nothing to a Flask reading, and back.
        {"from fastapi import FastAPI\napp = FastAPI()\n", fa::kFlaskApp, {}, {"app"}},
        {"from flask import Flask\napp = Flask(__name__)\n", fa::kFastAPIApp, {}, {"app"}},
        {"from flask import Flask\napp = Flask(__name__)\n", fa::kNoAppClass, {}, {"app"}},
        // Helper factories, imported or defined here, at any level.
        {"from app import create_app\napp = create_app('default')\n", fa::kNoAppClass, {}, {"app"}},
        {"from ..core import make\napplication = make()\n", fa::kNoAppClass, {}, {"application"}},
        {"def build():\n    pass\napp = build()\n", fa::kNoAppClass, {}, {"app"}},
        {"class Site:\n    pass\nsite = Site()\n", fa::kNoAppClass, {}, {"site"}},
        // Through an imported module, aliased or dotted; not through any other name.
        {"import factory\napp = factory.create()\nb = unknown()\n", fa::kNoAppClass, {}, {"app"}},
        {"import django.core.wsgi as w\napplication = w.get_wsgi_application()\n", fa::kNoAppClass, {},
         {"application"}},
        {"import django.core.wsgi\napplication = django.core.wsgi.get_wsgi_application()\n", fa::kNoAppClass, {},
         {"application"}},
        {"import django.core.wsgi\napplication = core.wsgi.get_wsgi_application()\n", fa::kNoAppClass, {}, {}},
        {"w = object()\napp = w.create()\n", fa::kNoAppClass, {}, {}},
        {"from x import *\napp = create_app()\n", fa::kNoAppClass, {}, {}},
    };
    for (const auto& c : cases) {
        fa::ModuleAnalysis a = fa::analyze_module(c.src, c.app_class);
        EXPECT_EQ(a.app_instances, c.apps) << c.src;
        EXPECT_EQ(a.bound_to_calls, c.calls) << c.src;
    }
}

// Each AppClass gives a module, a class name and a kind, and app_class_of maps an instance or
// factory to its entry's index. The class may be reached through an alias, a `from` import of the
// submodule or class, or by attribute from the top package, as `falcon.asgi.App()` after `import
// falcon`. A factory typed with the class gets its index, and so does a variable assigned from
// that factory.
TEST(ModuleAnalysis, AppClassesInDottedModulesAndTheirKinds) {
    static constexpr fa::AppClass kFalcon[] = {{"falcon", "App", "wsgi"}, {"falcon.asgi", "App", "asgi"}};
    static constexpr fa::AppClass kAiohttp[] = {{"aiohttp.web", "Application", "aiohttp"}};
    struct Case {
        const char* src;
        fa::AppClasses classes;
        std::map<std::string, size_t> apps;  // instance or factory -> class index
    };
    const Case cases[] = {
        {"import falcon\napp = falcon.App()\n", kFalcon, {{"app", 0}}},
        {"import falcon.asgi\napp = falcon.asgi.App()\n", kFalcon, {{"app", 1}}},
        {"import falcon\napp = falcon.asgi.App()\n", kFalcon, {{"app", 1}}},
        {"import falcon.asgi as fa\napp = fa.App()\n", kFalcon, {{"app", 1}}},
        {"from falcon import asgi\napp = asgi.App()\n", kFalcon, {{"app", 1}}},
        {"from falcon.asgi import App\napp = App()\n", kFalcon, {{"app", 1}}},
        {"from falcon import App\nfrom falcon.asgi import App as AsgiApp\nwsgi = App()\nasgi = AsgiApp()\n", kFalcon,
         {{"wsgi", 0}, {"asgi", 1}}},
        // Not the class: another module's App, an unimported name, the module itself.
        {"import falcon\napp = falcon.testing.App()\napi = App()\nm = falcon()\n", kFalcon, {}},
        {"from aiohttp import web\napp = web.Application()\n", kAiohttp, {{"app", 0}}},
        {"import aiohttp.web\napp = aiohttp.web.Application()\n", kAiohttp, {{"app", 0}}},
        {"from aiohttp import web\nasync def make() -> web.Application:\n    return web.Application()\n", kAiohttp,
         {{"make", 0}}},
        {"from aiohttp import web\ndef make() -> 'web.Application':\n    pass\nserver = make()\n", kAiohttp,
         {{"make", 0}, {"server", 0}}},
        {"import aiohttp\nsession = aiohttp.ClientSession()\n", kAiohttp, {}},
    };
    for (const auto& c : cases) {
        fa::ModuleAnalysis a = fa::analyze_module(c.src, c.classes);
        // Copied into a std::map so the comparison ignores how app_class_of orders its pairs.
        std::map<std::string, size_t> apps(a.app_class_of.begin(), a.app_class_of.end());
        EXPECT_EQ(apps, c.apps) << c.src;
    }
    // coroutine_functions lists module-level async functions, decorated ones included; `c`, nested
    // in `b`, is left out.
    fa::ModuleAnalysis a = fa::analyze_module("async def a():\n    pass\ndef b():\n    async def c():\n        pass\n"
                                              "@decorated\nasync def d():\n    pass\n");
    EXPECT_EQ(a.coroutine_functions.items(), (std::vector<std::string>{"a", "d"}));
}

// imported_packages holds the top-level package of each module-level absolute import.
// runs_aiohttp_app follows run_app through `web`, `aiohttp.web` or a direct import, even inside a
// function with its own import, but not through another module aliased to `web`. calls_launch is
// set by the `demo.launch()` method call, not by a bare `launch()`.
TEST(ModuleAnalysis, HowAScriptStartsItself) {
    struct Case {
        const char* src;
        std::vector<std::string> packages;  // imported_packages
        bool runs_aiohttp_app;
        bool calls_launch;
    };
    const Case cases[] = {
        {"import streamlit as st\nst.title('x')\n", {"streamlit"}, false, false},
        {"from streamlit.components import v1\n", {"streamlit"}, false, false},
        // Imports inside a function or a relative one name no package.
        {"def page():\n    import streamlit\nfrom . import streamlit\n", {}, false, false},
        {"import gradio as gr\ndemo = gr.Blocks()\nif __name__ == '__main__':\n    demo.launch()\n", {"gradio"}, false,
         true},
        {"from aiohttp import web\nweb.run_app(web.Application())\n", {"aiohttp"}, true, false},
        {"import aiohttp.web\ndef main():\n    aiohttp.web.run_app(app)\n", {"aiohttp"}, true, false},
        {"from aiohttp.web import run_app\nrun_app(app)\n", {"aiohttp"}, true, false},
        // Imported inside the function that runs it.
        {"def main():\n    from aiohttp import web\n    web.run_app(app)\n", {}, true, false},
        {"import other as web\nweb.run_app(app)\nlaunch()\n", {"other"}, false, false},
    };
    for (const auto& c : cases) {
        fa::ModuleAnalysis a = fa::analyze_module(c.src, fa::kNoAppClass);
        EXPECT_EQ(a.imported_packages.items(), c.packages) << c.src;
        EXPECT_EQ(a.runs_aiohttp_app, c.runs_aiohttp_app) << c.src;
        EXPECT_EQ(a.calls_launch, c.calls_launch) << c.src;
    }
}

// Star imports are kept apart from imports, with `*` as the name and the relative level kept. A
// literal `__all__` decides exports, underscore names included; without one, a name starting with
// `_` is not exported.
TEST(ModuleAnalysis, StarImportsAndAll) {
    fa::ModuleAnalysis a = fa::analyze_module(
        "from .views import *\nfrom pkg.mod import *\n__all__ = ['app', \"_hidden\"]\napp = 1\n_hidden = 2\nother = 3\n");
    ASSERT_EQ(a.star_imports.size(), 2u);
    EXPECT_EQ(a.star_imports[0], (fa::ModuleImport{"*", "views", "*", 1}));
    EXPECT_EQ(a.star_imports[1], (fa::ModuleImport{"*", "pkg.mod", "*", 0}));
    EXPECT_TRUE(fa::star_exports(a, "app"));
    EXPECT_TRUE(fa::star_exports(a, "_hidden"));
    EXPECT_FALSE(fa::star_exports(a, "other"));

    fa::ModuleAnalysis b = fa::analyze_module("app = 1\n_private = 2\n");
    EXPECT_FALSE(b.all_names.has_value());
    EXPECT_TRUE(fa::star_exports(b, "app"));
    EXPECT_FALSE(fa::star_exports(b, "_private"));
    // A computed __all__ is no list we can read: it excludes nothing.
    fa::ModuleAnalysis c = fa::analyze_module("__all__ = ['a'] + names\n");
    EXPECT_FALSE(c.all_names.has_value());
}

// A module-level plain, annotated or chained assignment of a str literal records a constant, and
// adjacent literals are joined. In the raw, u and plain literals here, `\'` and `\\` are decoded,
// so A becomes `\d'\`. A later f-string or bytes value drops the name. Bindings under if, inside a
// function or by tuple unpacking are not recorded.
TEST(ModuleAnalysis, StringConstants) {
    struct Case {
        const char* src;
        std::map<std::string, std::string> constants;
    };
    const Case cases[] = {
        {"WSGI_APPLICATION = 'mysite.wsgi.application'\n", {{"WSGI_APPLICATION", "mysite.wsgi.application"}}},
        {"A = \"x\"\nB: str = 'y'\nC = D = '''z'''\n", {{"A", "x"}, {"B", "y"}, {"C", "z"}, {"D", "z"}}},
        {"A = ('a.'\n     'b')  # joined\n", {{"A", "a.b"}}},
        {"A = r'\\d' u'\\'' \"\\\\\"\n", {{"A", "\\d'\\"}}},
        // Escapes we do not decode give no value rather than a wrong one.
        {"A = 'a\\nb'\nB = '\\x41'\n", {}},
        // The last plain assignment counts; anything but a literal forgets.
        {"A = 'x'\nA = 'y'\nB = 'x'\nB = f'{x}'\nC = 'x'\nC = b'y'\n", {{"A", "y"}}},
        {"if x:\n    A = 'x'\ndef f():\n    B = 'y'\nC, D = 'c', 'd'\n", {}},
    };
    for (const auto& c : cases) {
        fa::ModuleAnalysis a = fa::analyze_module(c.src);
        std::map<std::string, std::string> got(a.string_constants.begin(), a.string_constants.end());
        EXPECT_EQ(got, c.constants) << c.src;
    }
}
