// The extension module: argument conversion and checks for scan() and
// analyze(), then the scan itself with the interpreter lock released.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "diag/diagnostics.h"
#include "ecosystems/ecosystem.h"
#include "fileset/git_listing.h"
#include "fileset/virtual_files.h"
#include "lib/objects.h"
#include "model/repr.h"
#include "scan/driver.h"
#include "support/glob/glob.h"

namespace tolvane::py {
namespace {

// Per-module state that Python allocates beside the module object, sized by module_def. `types` is
// handed to wrap_result and restore so results are built from this module's own classes.
// `main_thread` is the thread ident that on_main_thread compares against.
struct ModuleState {
    // Owned reference set by module_exec; module_traverse reports it to the garbage collector and
    // module_clear drops it.
    PyObject* types;
    // Filled from threading.main_thread().ident in module_exec, so it matches
    // PyThread_get_thread_ident on that thread.
    unsigned long main_thread;
};

// Valid because module_def declares sizeof(ModuleState) as the state size; the traverse and clear
// hooks still test for null before touching it.
ModuleState* state_of(PyObject* module) { return static_cast<ModuleState*>(PyModule_GetState(module)); }

// Messages print this with %.200s, so a very long class name is cut at 200 characters.
const char* type_name(PyObject* o) { return Py_TYPE(o)->tp_name; }

// Conversion errors name the function and the parameter.
std::nullptr_t type_error(const char* func, const char* param, const char* expected, PyObject* got) {
    // Gives messages such as "scan() argument 'root' must be str or os.PathLike, not int".
    // Returning nullptr lets PyObject* functions write `return type_error(...)`, and bool
    // functions use it with `, false`.
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be %s, not %.200s", func, param, expected,
                 type_name(got));
    return nullptr;
}

// Uses the explicit length, so a str holding NUL characters is copied whole. A str that cannot be
// encoded as UTF-8, such as one with lone surrogates, fails with the encoding exception set and
// leaves `out` untouched.
bool text_of(PyObject* str, std::string& out) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(str, &n);
    if (!s) return false;
    out.assign(s, static_cast<size_t>(n));
    return true;
}

// Optional str parameter: None or absent gives nothing.
bool optional_text(const char* func, const char* param, PyObject* obj, std::optional<std::string>& out) {
    // An unpassed keyword arrives as nullptr from PyArg_ParseTupleAndKeywords; both cases leave
    // `out` as it was.
    if (!obj || obj == Py_None) return true;
    if (!PyUnicode_Check(obj)) return type_error(func, param, "str or None", obj), false;
    std::string s;
    if (!text_of(obj, s)) return false;
    out = std::move(s);
    return true;
}

// An int in 0 .. 2^64-1; `allow_bool` keeps Python's view of bool as int.
bool u64_value(PyObject* obj, bool allow_bool, uint64_t& out) {
    // Fails without setting any exception, so each caller raises its own message. Negative numbers
    // and values above 2^64-1 make PyLong_AsUnsignedLongLong raise OverflowError, which is cleared
    // here.
    if (!PyLong_Check(obj) || (!allow_bool && PyBool_Check(obj))) return false;
    unsigned long long v = PyLong_AsUnsignedLongLong(obj);
    // -1 cast to unsigned is also the legitimate value 2^64-1, so only PyErr_Occurred tells a real
    // error from that value.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    out = v;
    return true;
}

// With `none_allowed` false, None is rejected as "must be int"; analyze uses this for
// max_file_bytes. Bools are accepted as ints here, so True gives 1.
bool optional_u64(const char* func, const char* param, PyObject* obj, std::optional<uint64_t>& out,
                  bool none_allowed = true) {
    if (!obj || (none_allowed && obj == Py_None)) return true;
    if (!PyLong_Check(obj)) {
        type_error(func, param, none_allowed ? "int or None" : "int", obj);
        return false;
    }
    uint64_t v;
    // Reached for negative or too-large ints, for example max_files=-1.
    if (!u64_value(obj, true, v)) {
        PyErr_Format(PyExc_OverflowError, "%s() argument '%s' must be in range 0..18446744073709551615", func,
                     param);
        return false;
    }
    out = v;
    return true;
}

// Only the two bool singletons pass; 0 or 1 is a TypeError. When the argument is absent, `out`
// keeps the caller's default.
bool exact_bool(const char* func, const char* param, PyObject* obj, bool& out) {
    if (!obj) return true;
    if (!PyBool_Check(obj)) return type_error(func, param, "bool", obj), false;
    out = obj == Py_True;
    return true;
}

// Unlike optional_u64, bools are refused here, and every bad value (a str, a negative int, True)
// raises ValueError rather than TypeError.
bool depth_limit(PyObject* obj, std::optional<uint64_t>& out) {
    if (!obj || obj == Py_None) return true;
    uint64_t v;
    if (!u64_value(obj, false, v)) {
        PyErr_SetString(PyExc_ValueError, "max_depth must be a non-negative integer or None");
        return false;
    }
    out = v;
    return true;
}

// None or absent selects every ecosystem. Otherwise each item must be a name known to eco::find; a
// name given twice is simply added again. An empty iterable is an error, so a call never runs with
// nothing selected.
bool select_ecosystems(PyObject* obj, eco::EcosystemSet& selected) {
    if (!obj || obj == Py_None) {
        selected = eco::EcosystemSet::all();
        return true;
    }
    // A str is iterable, but its items would be single characters, so it is refused before
    // iteration.
    if (PyUnicode_Check(obj)) {
        PyErr_SetString(PyExc_TypeError, "ecosystems must be an iterable of ecosystem names, not a string");
        return false;
    }
    PyObject* it = PyObject_GetIter(obj);
    if (!it) {
        // Replaces the TypeError from PyObject_GetIter with a message about this parameter.
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "ecosystems must be an iterable of ecosystem names");
        return false;
    }
    // Cleared first, so only the names listed end up selected, whatever the caller passed in.
    selected = eco::EcosystemSet::none();
    bool any = false;
    // PyIter_Next returns null both at the end and when the iterator raises; the PyErr_Occurred
    // check after the loop tells the two apart.
    while (PyObject* item = PyIter_Next(it)) {
        any = true;
        if (!PyUnicode_Check(item)) {
            Py_DECREF(item);
            Py_DECREF(it);
            PyErr_SetString(PyExc_TypeError, "ecosystems must contain only strings");
            return false;
        }
        std::string name;
        bool ok = text_of(item, name);
        Py_DECREF(item);
        if (!ok) {
            Py_DECREF(it);
            return false;
        }
        if (std::optional<size_t> index = eco::find(name)) {
            selected.add(*index);
        } else {
            Py_DECREF(it);
            // The name is shortened by excerpt and decoded with "replace", so the message can be
            // built from those bytes. If decoding still fails, its exception stays set and false
            // is returned.
            std::string shown = excerpt(name);
            PyObject* text = PyUnicode_DecodeUTF8(shown.data(), static_cast<Py_ssize_t>(shown.size()), "replace");
            if (text) {
                std::string expected = eco::names_text(" or ");
                PyErr_Format(PyExc_ValueError, "unknown ecosystem '%U'; expected %s", text, expected.c_str());
                Py_DECREF(text);
            }
            return false;
        }
    }
    Py_DECREF(it);
    // The iterator raised partway through; its exception propagates.
    if (PyErr_Occurred()) return false;
    // For example, ecosystems=() reaches this point and the message lists every accepted name.
    if (!any) {
        std::string names = "ecosystems must contain at least one of: " + eco::names_text(", ");
        PyErr_SetString(PyExc_ValueError, names.c_str());
        return false;
    }
    return true;
}

// Whether the calling thread is the interpreter's main thread, the only
// one that runs signal handlers.
bool on_main_thread(PyObject* module) { return PyThread_get_thread_ident() == state_of(module)->main_thread; }

// Runs the core without the interpreter lock; internal failures come back as
// Python exceptions. The call's work budget polls `signalled`, which takes
// the lock back for a moment to run pending signal handlers: when one raises
// (KeyboardInterrupt), the core unwinds and the call raises that exception.
// Off the main thread no handler can run, so the check is skipped there and
// never contends for the lock.
class Released {
public:
    // Decided once, on the constructing thread, which still holds the interpreter lock.
    explicit Released(PyObject* module) : main_(on_main_thread(module)) {}

    // Does nothing unless called inside run, where `saved_` is set. It briefly retakes the lock,
    // runs pending handlers, and then releases the lock again. When a handler raised, its
    // exception stays set for run to leave in place once body ends with Cancelled.
    bool signalled() {
        if (!main_ || !saved_) return false;
        PyEval_RestoreThread(saved_);
        bool raised = PyErr_CheckSignals() != 0;
        saved_ = PyEval_SaveThread();
        return raised;
    }

    // False, with the Python exception set, when `body` failed.
    template <class F>
    bool run(F&& body) {
        // Only the kind of failure is recorded inside the catch blocks. Python calls must wait
        // until the lock is held again after the try.
        enum { Ok, NoMemory, Internal, Interrupted } failure = Ok;
        std::string what;
        // While `saved_` is non-null, signalled may swap the lock in and out on this same thread.
        saved_ = PyEval_SaveThread();
        try {
            body();
        } catch (const Cancelled&) {
            failure = Interrupted;
        } catch (const std::bad_alloc&) {
            failure = NoMemory;
        } catch (const std::exception& e) {
            failure = Internal;
            // Copying what() can itself throw bad_alloc; the message is then left empty rather
            // than letting the exception escape with the lock released.
            try {
                what = e.what();
            } catch (...) {
            }
        } catch (...) {
            failure = Internal;
        }
        // Must come before any PyErr call, since those need the lock.
        PyEval_RestoreThread(saved_);
        // Makes a stray signalled call after run do nothing; it also lets the same Released serve
        // a second run, as analyze does.
        saved_ = nullptr;
        if (failure == NoMemory) PyErr_NoMemory();
        if (failure == Internal) PyErr_Format(PyExc_RuntimeError, "tolvane internal error: %s", what.c_str());
        return failure == Ok;  // Interrupted: the handler's exception is already set
    }

private:
    // False off the main thread, where signalled never touches the lock.
    bool main_;
    // The thread state from PyEval_SaveThread; non-null only during run.
    PyThreadState* saved_ = nullptr;
};

// Argument conversion holds the lock: it checks signals itself every so
// many items, so a huge inventory can be interrupted too.
constexpr Py_ssize_t kItemsPerSignalCheck = 4096;

// Every argument is converted and checked while holding the lock; only then does scan::scan run
// without it. "O|$OOOOOOO" makes `root` the only positional parameter, and each unpassed option
// stays nullptr.
PyObject* scan_impl(PyObject* module, PyObject* args, PyObject* kwargs) {
    static const char* kwlist[] = {"root",      "ecosystems",         "application_dir", "entrypoint",
                                   "max_files", "follow_symlinks",    "extra_ignore_files", "max_depth",
                                   nullptr};
    PyObject *root_obj = nullptr, *ecosystems = nullptr, *application_dir = nullptr, *entrypoint = nullptr,
             *max_files = nullptr, *follow_symlinks = nullptr, *extra = nullptr, *max_depth = nullptr;
    // Returns null with Python's own TypeError for unknown keywords or a wrong count.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$OOOOOOO:scan", const_cast<char**>(kwlist), &root_obj,
                                     &ecosystems, &application_dir, &entrypoint, &max_files, &follow_symlinks,
                                     &extra, &max_depth))
        return nullptr;

    // Holds the path as bytes in the filesystem encoding, the form the walk receives.
    std::string root;
    {
        // Not path-like at all is our TypeError; a __fspath__ that fails
        // speaks for itself.
        if (!PyUnicode_Check(root_obj) && !PyBytes_Check(root_obj) &&
            !PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(root_obj)), "__fspath__"))
            return type_error("scan", "root", "str or os.PathLike", root_obj);
        // For a bytes root, or a __fspath__ that returns bytes, this gives bytes, which the next
        // check refuses.
        PyObject* path = PyOS_FSPath(root_obj);
        if (!path) return nullptr;
        if (!PyUnicode_Check(path)) {
            PyErr_Format(PyExc_TypeError, "scan() argument 'root' must be str or os.PathLike returning str, not %.200s",
                         type_name(path));
            Py_DECREF(path);
            return nullptr;
        }
        // Converts to the filesystem encoding with Python's own error handler, so the bytes match
        // what os functions would pass to the system.
        PyObject* bytes = PyUnicode_EncodeFSDefault(path);
        Py_DECREF(path);
        if (!bytes) return nullptr;
        // The size is taken explicitly, so embedded NULs survive the copy and reach the check
        // below.
        root.assign(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
        Py_DECREF(bytes);
        // As os.stat: the system would read the path only up to the NUL.
        if (root.find('\0') != std::string::npos) {
            PyErr_SetString(PyExc_ValueError, "scan: embedded null character in path");
            return nullptr;
        }
    }
    // Fields whose argument was not given keep the defaults from ScanOptions.
    scan::ScanOptions options;
    if (!optional_text("scan", "application_dir", application_dir, options.application_dir)) return nullptr;
    if (!optional_text("scan", "entrypoint", entrypoint, options.entrypoint)) return nullptr;
    if (!optional_u64("scan", "max_files", max_files, options.max_files)) return nullptr;
    if (!exact_bool("scan", "follow_symlinks", follow_symlinks, options.follow_symlinks)) return nullptr;
    // A str is a sequence of characters, so it is excluded before PySequence_Fast turns any other
    // sequence into a list or tuple view.
    if (extra && extra != Py_None) {
        if (PyUnicode_Check(extra) || !PySequence_Check(extra))
            return type_error("scan", "extra_ignore_files", "a sequence of str", extra);
        PyObject* seq = PySequence_Fast(extra, "extra_ignore_files must be a sequence of str");
        if (!seq) return nullptr;
        Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
        for (Py_ssize_t i = 0; i < n; ++i) {
            // A borrowed reference, valid while `seq` is held.
            PyObject* item = PySequence_Fast_GET_ITEM(seq, i);
            if (!PyUnicode_Check(item)) {
                Py_DECREF(seq);
                return type_error("scan", "extra_ignore_files", "a sequence of str", item);
            }
            std::string name;
            if (!text_of(item, name)) {
                Py_DECREF(seq);
                return nullptr;
            }
            // A name with a separator (or "..") would read files outside the
            // directory being walked.
            if (!is_plain_file_name(name)) {
                // Short names are shown by repr; longer ones are cut to a quoted excerpt of their
                // text, with invalid UTF-8 replaced.
                if (name.size() <= kExcerptChars)
                    PyErr_Format(PyExc_ValueError,
                                 "scan() argument 'extra_ignore_files' must hold plain file names, not %R", item);
                else
                    PyErr_Format(PyExc_ValueError,
                                 "scan() argument 'extra_ignore_files' must hold plain file names, not %s",
                                 quoted_excerpt(lossy_utf8(name)).c_str());
                Py_DECREF(seq);
                return nullptr;
            }
            // Names are kept in the order given, duplicates included.
            options.extra_ignore_files.push_back(std::move(name));
        }
        Py_DECREF(seq);
    }
    // Depth and ecosystems are checked last among the conversions, so an earlier bad argument is
    // the one reported.
    if (!depth_limit(max_depth, options.max_depth)) return nullptr;
    if (!select_ecosystems(ecosystems, options.ecosystems)) return nullptr;
    // Every registered ecosystem that reads the entrypoint must be selected. For example,
    // ecosystems=["x"] together with an entrypoint fails, naming the first such ecosystem not in
    // the set.
    if (options.entrypoint) {
        std::span<const eco::Ecosystem* const> all = eco::registry();
        for (size_t i = 0; i < all.size(); ++i) {
            if (!all[i]->reads_entrypoint || options.ecosystems.has(i)) continue;
            std::string message = "entrypoint requires the '" + std::string(all[i]->name) + "' ecosystem";
            PyErr_SetString(PyExc_ValueError, message.c_str());
            return nullptr;
        }
    }
    // Built only after every conversion, so no argument error can arise without the lock.
    Released released(module);
    // Captures `released` by reference; both live until the function returns, which outlasts every
    // poll.
    Work work([&released] { return released.signalled(); });
    // Engaged only when run returns true, so the dereference below never sees an empty optional.
    std::optional<ScanResult> result;
    if (!released.run([&] { result.emplace(scan::scan(root, options, work)); })) return nullptr;
    // Converts the core result into instances of this module's result classes.
    return wrap_result(state_of(module)->types, std::move(*result));
}

// Returns a new reference. `missing` is set only for an absent key: a NULL from an exact dict with
// no error pending, or a KeyError from any other mapping, which is then cleared. Any other
// exception stays set, with `missing` false.
PyObject* key_error_free_lookup(PyObject* item, PyObject* key, bool& missing) {
    missing = false;
    PyObject* v;
    if (PyDict_CheckExact(item)) {
        // Borrowed reference, hence the Py_INCREF on success below.
        v = PyDict_GetItemWithError(item, key);
        if (!v) {
            if (!PyErr_Occurred()) missing = true;
            return nullptr;
        }
        Py_INCREF(v);
        return v;
    }
    v = PyObject_GetItem(item, key);
    if (!v && PyErr_ExceptionMatches(PyExc_KeyError)) {
        PyErr_Clear();
        missing = true;
    }
    return v;
}

// Each item needs a str `path` and a `size` key that holds a non-negative int or None;
// `is_symlink` is optional and must be a bool. Errors name the item's index, for example
// "files[3].path must be a string". Entries are appended to `out` in iteration order.
bool convert_files(PyObject* files, std::vector<InventoryEntry>& out) {
    PyObject* it = PyObject_GetIter(files);
    if (!it) return false;
    // Only an exact list has a size known up front; other iterables grow `out` as they go.
    if (PyList_CheckExact(files)) {
        try {
            out.reserve(static_cast<size_t>(PyList_GET_SIZE(files)));
        } catch (const std::bad_alloc&) {
            Py_DECREF(it);
            PyErr_NoMemory();
            return false;
        }
    }
    // The keys are interned once per call and released at the end; if any is null, `ok` is false
    // and the loop never runs.
    PyObject* k_path = PyUnicode_InternFromString("path");
    PyObject* k_size = PyUnicode_InternFromString("size");
    PyObject* k_link = PyUnicode_InternFromString("is_symlink");
    bool ok = k_path && k_size && k_link;
    Py_ssize_t i = 0;
    while (ok) {
        // `i` counts converted items, so the check runs before items 4095, 8191 and so on; a
        // raised handler's exception is left set.
        if (i % kItemsPerSignalCheck == kItemsPerSignalCheck - 1 && PyErr_CheckSignals() != 0) {
            ok = false;
            break;
        }
        PyObject* item = PyIter_Next(it);
        if (!item) {
            ok = !PyErr_Occurred();
            break;
        }
        InventoryEntry entry;
        bool missing;
        PyObject* path = key_error_free_lookup(item, k_path, missing);
        // Indexing a non-mapping such as a list or tuple with a str raises TypeError; that is
        // treated like an absent key, so it also gets the "path must be a string" message.
        if (!path && !missing && PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            missing = true;
        }
        if (!path || !PyUnicode_Check(path)) {
            // Only the absent and wrong-type cases get the indexed message. An exception raised by
            // the item's own lookup code passes through unchanged.
            if (path || missing) {
                PyErr_Clear();
                PyErr_Format(PyExc_TypeError, "files[%zd].path must be a string", i);
            }
            Py_XDECREF(path);
            Py_DECREF(item);
            ok = false;
            break;
        }
        ok = text_of(path, entry.path);
        Py_DECREF(path);
        if (!ok) {
            Py_DECREF(item);
            break;
        }
        // An absent `size` key leaves `size` null with `missing` set. Null is not None, so it
        // reaches the error below: the key is required, and only an explicit None leaves
        // entry.size unset.
        PyObject* size = key_error_free_lookup(item, k_size, missing);
        if (!size && !missing) {
            Py_DECREF(item);
            ok = false;
            break;
        }
        if (size != Py_None) {
            uint64_t v = 0;
            // Bools are refused here, as are negative and too-large values.
            if (!size || !u64_value(size, false, v)) {
                Py_XDECREF(size);
                Py_DECREF(item);
                PyErr_Format(PyExc_TypeError, "files[%zd].size must be a non-negative integer or None", i);
                ok = false;
                break;
            }
            entry.size = v;
        }
        // Non-null at this point: either None or the int just read.
        Py_DECREF(size);
        // A dict of two entries, path and size, has no third to look up.
        PyObject* link = nullptr;
        if (PyDict_CheckExact(item) && PyDict_Size(item) == 2)
            missing = true;
        else
            link = key_error_free_lookup(item, k_link, missing);
        // The item is released before `link` is inspected; `link` holds its own reference.
        Py_DECREF(item);
        if (link) {
            bool is_bool = PyBool_Check(link);
            entry.is_symlink = link == Py_True;
            Py_DECREF(link);
            if (!is_bool) {
                PyErr_Format(PyExc_TypeError, "files[%zd].is_symlink must be a bool", i);
                ok = false;
                break;
            }
        } else if (!missing) {
            ok = false;
            break;
        }
        try {
            // Can throw bad_alloc when `out` grows. It becomes MemoryError, and the loop ends at
            // the next `while (ok)` test.
            out.push_back(std::move(entry));
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
            ok = false;
        }
        ++i;
    }
    // Py_XDECREF because interning may have failed and left a null key.
    Py_XDECREF(k_path);
    Py_XDECREF(k_size);
    Py_XDECREF(k_link);
    Py_DECREF(it);
    return ok;
}

// Accepts any object whose items() yields (str, bytes or None) pairs; None means the content is
// withheld. The pairs are gathered into a std::map, so `out` comes out sorted by path with one
// entry per path.
bool convert_contents(PyObject* contents, FileSet::Contents& out) {
    if (!contents || contents == Py_None) return true;
    // Only a missing `items` becomes this function's TypeError; any other error from the attribute
    // lookup propagates.
    PyObject* method = PyObject_GetAttrString(contents, "items");
    if (!method) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();
        return type_error("analyze", "contents", "a mapping or None", contents), false;
    }
    PyObject* items = PyObject_CallObject(method, nullptr);
    Py_DECREF(method);
    if (!items) return false;
    PyObject* it = PyObject_GetIter(items);
    Py_DECREF(items);
    if (!it) return false;
    std::map<std::string, std::optional<std::string>> by_path;
    bool ok = true;
    // `n` starts at 1, so signals are checked before pairs 4096, 8192 and so on.
    for (Py_ssize_t n = 1; ok; ++n) {
        if (n % kItemsPerSignalCheck == 0 && PyErr_CheckSignals() != 0) {
            ok = false;
            break;
        }
        PyObject* pair = PyIter_Next(it);
        // Null means the end or an error; the PyErr_Occurred check after the loop separates them.
        if (!pair) break;
        PyObject *key = nullptr, *value = nullptr;
        if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) {
            PyErr_SetString(PyExc_TypeError, "contents.items() must yield (str, bytes or None) pairs");
            ok = false;
        } else {
            key = PyTuple_GET_ITEM(pair, 0);
            value = PyTuple_GET_ITEM(pair, 1);
            if (!PyUnicode_Check(key) || (value != Py_None && !PyBytes_Check(value))) {
                PyErr_SetString(PyExc_TypeError, "contents must map str paths to bytes or None");
                ok = false;
            }
        }
        if (ok) {
            std::string path;
            ok = text_of(key, path);
            if (ok) {
                std::optional<std::string> bytes;
                if (value != Py_None)
                    bytes.emplace(PyBytes_AS_STRING(value), static_cast<size_t>(PyBytes_GET_SIZE(value)));
                by_path[std::move(path)] = std::move(bytes);  // a repeated path keeps its last value
            }
        }
        Py_DECREF(pair);
        if (!ok) break;
    }
    Py_DECREF(it);
    // Catches an exception raised by the iterator itself, which ends the loop with `ok` still
    // true.
    if (ok && PyErr_Occurred()) ok = false;
    if (!ok) return false;
    // Paths are appended in sorted order, after anything `out` already held.
    out.reserve(by_path.size());
    for (auto& [k, v] : by_path) out.emplace_back(k, std::move(v));
    return true;
}

// "script_patterns" is the only known key; its list of str is appended to `patterns`. Other keys
// are not rejected here: the smallest unknown name is kept, so the error analyze raises later does
// not depend on dict order. For example, {"zeta": 1, "alpha": 2} gives "alpha". The values of
// unknown keys are never checked.
bool convert_hints(PyObject* hints, std::vector<std::string>& patterns, std::optional<std::string>& unknown) {
    if (!hints || hints == Py_None) return true;
    if (!PyDict_Check(hints)) return type_error("analyze", "hints", "dict or None", hints), false;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(hints, &pos, &key, &value)) {
        if (!PyUnicode_Check(key)) return type_error("analyze", "hints", "a dict with str keys", key), false;
        std::string name;
        if (!text_of(key, name)) return false;
        if (name != "script_patterns") {
            // A std::string comparison, so it orders by bytes.
            if (!unknown || name < *unknown) unknown = name;
            continue;
        }
        if (!PyList_Check(value)) return type_error("analyze", "hints", "a dict of str to list of str", value), false;
        // Only an exact list or a subclass passes PyList_Check; tuples are refused.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value); ++i) {
            PyObject* p = PyList_GET_ITEM(value, i);
            if (!PyUnicode_Check(p)) return type_error("analyze", "hints", "a dict of str to list of str", p), false;
            std::string s;
            if (!text_of(p, s)) return false;
            patterns.push_back(std::move(s));
        }
    }
    return true;
}

// The private `_unreadable` of analyze: path -> why the caller could not get
// the content (an object missing from a partial clone, say).
bool convert_unreadable(PyObject* mapping, std::map<std::string, std::string, std::less<>>& out) {
    // Any dict subclass is accepted; the values must be str reasons.
    if (!mapping || mapping == Py_None) return true;
    if (!PyDict_Check(mapping)) return type_error("analyze", "_unreadable", "dict or None", mapping), false;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(mapping, &pos, &key, &value)) {
        // When both are wrong, the key is the one named in the message.
        if (!PyUnicode_Check(key) || !PyUnicode_Check(value))
            return type_error("analyze", "_unreadable", "a dict of str to str", PyUnicode_Check(key) ? value : key),
                   false;
        std::string path, reason;
        if (!text_of(key, path) || !text_of(value, reason)) return false;
        out[std::move(path)] = std::move(reason);
    }
    return true;
}

// A commit's listing, parsed once for all the rounds of one scan_git
// conversation, with the contents supplied so far. A round then converts
// nothing from Python, and the caller keeps no blob once it has handed it
// over. Held in a capsule: it is private to scan_git.
struct ListingSession {
    // `files` and `blobs` are parallel and indexed by the same uint32_t file index; the cut in
    // listing_session_impl resizes both to the same length.
    GitListing listing;
    // Built by path_order and passed to find_listed; it is rebuilt whenever `files` is truncated.
    std::vector<uint32_t> order;  // files by path
    std::optional<uint64_t> cut;  // where the listing was stopped
    // Sized to the files once the listing is parsed. A true entry makes later supplies for that
    // file no-ops.
    std::vector<bool> handled;    // per file: supplied, or marked unreadable
    // File indexes that discovery reads by name, truncated to max_discovery_reads when one is
    // given.
    std::vector<uint32_t> discovery_reads;
    // Contents by object: a blob under many names is held once.
    std::unordered_map<std::string, std::string> blobs;
    // File index paired with a pointer into `blobs`. The pointers stay valid because unordered_map
    // never moves its elements, and nothing is ever erased from it.
    std::vector<std::pair<uint32_t, const std::string*>> contents;
    // Paths with the caller's reason; emplace keeps the first reason given for a path.
    std::map<std::string, std::string, std::less<>> unreadable;
};

// Both PyCapsule_IsValid and PyCapsule_GetPointer check this exact name, so a capsule made
// elsewhere is refused.
constexpr const char* kSessionName = "tolvane._listing_session";

// The capsule's destructor; the session lives exactly as long as its capsule.
void free_session(PyObject* capsule) {
    delete static_cast<ListingSession*>(PyCapsule_GetPointer(capsule, kSessionName));
}

// Returns null with a TypeError for any other object, including capsules under another name.
ListingSession* session_of(const char* func, PyObject* obj) {
    if (!PyCapsule_IsValid(obj, kSessionName)) return type_error(func, "session", "a listing session", obj);
    return static_cast<ListingSession*>(PyCapsule_GetPointer(obj, kSessionName));
}

// (object id, size or None) of a listed file; None for an object the
// repository lacks.
PyObject* blob_tuple(const ListedBlob& blob) {
    // The conditional comma expressions return a new reference to None.
    if (blob.missing) return (Py_INCREF(Py_None), Py_None);
    // Null size becomes None: a blob whose size the listing did not give, unless _session_supply
    // set one later.
    PyObject* size = blob.size ? PyLong_FromUnsignedLongLong(*blob.size) : (Py_INCREF(Py_None), Py_None);
    if (!size) return nullptr;
    std::string_view oid = blob.oid();
    // "N" takes over the reference to `size`, so nothing is released here. For example, a size of
    // 120 yields (object id, 120).
    return Py_BuildValue("(s#N)", oid.data(), static_cast<Py_ssize_t>(oid.size()), size);
}

// Steps, in order: parse the arguments, take the private session, convert the arguments, merge the
// session's listing, report any unknown hint, build the file set without the lock, then select
// ecosystems and run the analysis in a second unlocked run. "O|O$..." lets only `files` and
// `contents` be positional.
PyObject* analyze_impl(PyObject* module, PyObject* args, PyObject* kwargs) {
    static const char* kwlist[] = {"files",       "contents",  "ecosystems",     "inventory_complete",
                                   "hints",       "max_files", "max_file_bytes", "max_depth",
                                   "_unreadable", "_listing",  "_every_request", nullptr};
    PyObject *files = nullptr, *contents = nullptr, *ecosystems = nullptr, *complete_obj = nullptr,
             *hints = nullptr, *max_files_obj = nullptr, *max_bytes_obj = nullptr, *max_depth_obj = nullptr,
             *unreadable_obj = nullptr, *listing_obj = nullptr, *every_obj = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O$OOOOOOOOO:analyze", const_cast<char**>(kwlist), &files,
                                     &contents, &ecosystems, &complete_obj, &hints, &max_files_obj, &max_bytes_obj,
                                     &max_depth_obj, &unreadable_obj, &listing_obj, &every_obj))
        return nullptr;
    // Private, for scan_git: a commit's listing with the contents supplied
    // so far, and every request at once.
    const ListingSession* session = nullptr;
    // The assignment inside the condition stores the session when the capsule is valid; otherwise
    // session_of has set the TypeError.
    if (listing_obj && listing_obj != Py_None && !(session = session_of("analyze", listing_obj))) return nullptr;
    bool every_request = false;
    if (!exact_bool("analyze", "_every_request", every_obj, every_request)) return nullptr;

    bool inventory_complete = true;
    std::vector<std::string> patterns;
    std::optional<std::string> unknown_hint;
    std::optional<uint64_t> max_files, max_depth;
    std::optional<uint64_t> max_file_bytes = kDiskReadCap;
    if (!exact_bool("analyze", "inventory_complete", complete_obj, inventory_complete)) return nullptr;
    if (!convert_hints(hints, patterns, unknown_hint)) return nullptr;
    if (!optional_u64("analyze", "max_files", max_files_obj, max_files)) return nullptr;
    // Passing None is a TypeError here, and an explicit 0 is refused just below.
    if (!optional_u64("analyze", "max_file_bytes", max_bytes_obj, max_file_bytes, false)) return nullptr;
    if (*max_file_bytes == 0) {
        PyErr_SetString(PyExc_ValueError, "max_file_bytes must be a positive integer");
        return nullptr;
    }
    if (!depth_limit(max_depth_obj, max_depth)) return nullptr;

    std::vector<InventoryEntry> inventory;
    FileSet::Contents supplied;
    if (!convert_files(files, inventory)) return nullptr;
    if (!convert_contents(contents, supplied)) return nullptr;
    std::map<std::string, std::string, std::less<>> unreadable;
    if (!convert_unreadable(unreadable_obj, unreadable)) return nullptr;
    // Only the caller's own two maps are compared; the session's entries are added afterwards and
    // are not checked against them.
    for (const auto& [path, _] : supplied) {
        if (unreadable.contains(path)) {
            PyErr_Format(PyExc_ValueError, "content path is also marked unreadable: %s", excerpt(path).c_str());
            return nullptr;
        }
    }
    if (session) {
        // Copied, not moved: the session serves the next round too.
        const GitListing& listed = session->listing;
        // The listing's files follow the caller's own inventory entries.
        inventory.insert(inventory.end(), listed.files.begin(), listed.files.end());
        // Each supplied blob is paired with the path of the file it was given for, so a blob
        // shared by several names is copied once per name.
        for (const auto& [at, bytes] : session->contents) supplied.emplace_back(listed.files[at].path, *bytes);
        // emplace does not overwrite, so the caller's reason wins when both name a path.
        for (const auto& [path, why] : session->unreadable) unreadable.emplace(path, why);
    }
    // An unreadable file is one the caller will not supply: withheld, with a reason.
    for (const auto& [path, _] : unreadable) supplied.emplace_back(path, std::nullopt);
    // Raised only after every other conversion, so a bad `files` or `contents` argument is
    // reported before an unknown hint.
    if (unknown_hint) {
        std::string shown = excerpt(*unknown_hint);
        PyObject* text = PyUnicode_DecodeUTF8(shown.data(), static_cast<Py_ssize_t>(shown.size()), "replace");
        if (text) {
            PyErr_Format(PyExc_ValueError, "unknown analysis hint: %U", text);
            Py_DECREF(text);
        }
        return nullptr;
    }

    Released released(module);
    Work work([&released] { return released.signalled(); });
    // An incomplete listing makes the whole inventory incomplete, whatever the caller passed.
    if (session) inventory_complete = inventory_complete && session->listing.complete;
    // A std::string alternative means virtual_files rejected the inputs; its text becomes the
    // ValueError below.
    std::optional<std::variant<FileSet, std::string>> built;
    if (!released.run([&] {
            // The three containers are moved in and must not be used afterwards; `patterns` is
            // only passed along.
            built.emplace(virtual_files(std::move(inventory), std::move(supplied), patterns, max_files,
                                        *max_file_bytes, max_depth, std::move(unreadable), &work));
        }))
        return nullptr;
    if (auto* error = std::get_if<std::string>(&*built)) {
        PyObject* text = PyUnicode_DecodeUTF8(error->data(), static_cast<Py_ssize_t>(error->size()), "replace");
        if (text) {
            PyErr_SetObject(PyExc_ValueError, text);
            Py_DECREF(text);
        }
        return nullptr;
    }
    eco::EcosystemSet selected;
    // Ecosystems are checked only after a successful build, so a build error is reported ahead of
    // a bad name.
    if (!select_ecosystems(ecosystems, selected)) return nullptr;
    FileSet& file_set = std::get<FileSet>(*built);
    // A listing stopped at `cut` records makes the file set report its budget as exceeded at that
    // point.
    if (session && session->cut) file_set.mark_budget_exceeded(*session->cut);
    if (every_request) file_set.ask_everything();
    std::optional<ScanResult> result;
    // The second run on the same Released; run resets `saved_`, so signals keep being polled here
    // too.
    if (!released.run([&] { result.emplace(scan::analyze(file_set, inventory_complete, selected)); }))
        return nullptr;
    return wrap_result(state_of(module)->types, std::move(*result));
}

// Turns bad_alloc thrown while holding the lock, for example while copying an argument, into
// MemoryError.
PyObject* scan_py(PyObject* module, PyObject* args, PyObject* kwargs) {
    try {
        return scan_impl(module, args, kwargs);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

// The same guard as scan_py, for analyze.
PyObject* analyze_py(PyObject* module, PyObject* args, PyObject* kwargs) {
    try {
        return analyze_impl(module, args, kwargs);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

// _listing_session(listing, cut, max_discovery_reads): the session of one
// `ls-tree -r -z` listing; `cut` is the number of records kept when the
// listing was stopped. Past `max_discovery_reads` files that discovery reads
// by name the inventory ends, as at a file budget: every such file becomes a
// project, and a tree reusing one subtree at every level lists a million.
PyObject* listing_session_impl(PyObject* module, PyObject* args) {
    // "S" requires `listing` to be exactly bytes; `cut` and `max_discovery_reads` may each be
    // None.
    PyObject *listing_obj, *cut_obj, *max_reads_obj;
    if (!PyArg_ParseTuple(args, "SOO:_listing_session", &listing_obj, &cut_obj, &max_reads_obj)) return nullptr;
    // Owned by the unique_ptr until the capsule exists, so every early return frees it.
    auto session = std::make_unique<ListingSession>();
    std::optional<uint64_t> max_reads;
    if (!optional_u64("_listing_session", "cut", cut_obj, session->cut)) return nullptr;
    if (!optional_u64("_listing_session", "max_discovery_reads", max_reads_obj, max_reads)) return nullptr;
    // Points into the bytes object's buffer, which the argument tuple keeps alive for the whole
    // call, unlocked part included.
    std::string_view listing(PyBytes_AS_STRING(listing_obj), static_cast<size_t>(PyBytes_GET_SIZE(listing_obj)));
    Released released(module);
    Work work([&released] { return released.signalled(); });
    if (!released.run([&] {
            GitListing& listed = session->listing;
            listed = parse_git_listing(listing, work);
            std::vector<uint32_t>& reads = session->discovery_reads;
            session->order = path_order(listed, work);
            reads = listed_discovery_reads(listed, session->order, work);
            // When reads outnumber the limit, the listing is truncated at the read just past it.
            // For example, with max 2 and reads [5, 9, 14], files and blobs keep indexes 0..13,
            // reads become [5, 9], and cut becomes min(cut, 14), or 14 when there was none.
            if (max_reads && reads.size() > *max_reads) {
                uint32_t end = reads[*max_reads];
                listed.files.resize(end);
                listed.blobs.resize(end);
                reads.resize(*max_reads);
                session->cut = session->cut ? std::min<uint64_t>(*session->cut, end) : end;
                // Files have been removed, so the index built before the cut would point past the
                // end.
                session->order = path_order(listed, work);
            }
            session->handled.assign(listed.files.size(), false);
        }))
        return nullptr;
    // The capsule takes the pointer only on success; release then hands ownership to it. On
    // failure the unique_ptr still deletes the session.
    PyObject* capsule = PyCapsule_New(session.get(), kSessionName, free_session);
    if (capsule) session.release();
    return capsule;
}

// The first answer: (path, object id, size or None) of each file discovery
// reads by name.
PyObject* session_discovery_reads_impl(PyObject*, PyObject* args) {
    PyObject* session_obj;
    if (!PyArg_ParseTuple(args, "O:_session_discovery_reads", &session_obj)) return nullptr;
    ListingSession* session = session_of("_session_discovery_reads", session_obj);
    if (!session) return nullptr;
    const std::vector<uint32_t>& found = session->discovery_reads;
    // Slots start as NULL, so releasing a partly filled list on error is allowed.
    PyObject* out = PyList_New(static_cast<Py_ssize_t>(found.size()));
    if (!out) return nullptr;
    for (size_t i = 0; i < found.size(); ++i) {
        // Each item is (path, blob_tuple), so the object id and size come nested in their own
        // tuple, or None for a missing object.
        const std::string& path = session->listing.files[found[i]].path;
        PyObject* blob = blob_tuple(session->listing.blobs[found[i]]);
        PyObject* item = blob ? Py_BuildValue("(s#N)", path.data(), static_cast<Py_ssize_t>(path.size()), blob)
                              : nullptr;
        if (!item) {
            Py_DECREF(out);
            return nullptr;
        }
        PyList_SET_ITEM(out, static_cast<Py_ssize_t>(i), item);
    }
    return out;
}

// For each path, (object id, size or None), or None when the listing has no
// usable file there.
PyObject* session_blobs_impl(PyObject*, PyObject* args) {
    PyObject *session_obj, *paths_obj;
    // "O!" requires `paths` to be exactly a list or a subclass of list.
    if (!PyArg_ParseTuple(args, "OO!:_session_blobs", &session_obj, &PyList_Type, &paths_obj)) return nullptr;
    ListingSession* session = session_of("_session_blobs", session_obj);
    if (!session) return nullptr;
    Py_ssize_t n = PyList_GET_SIZE(paths_obj);
    PyObject* out = PyList_New(n);
    if (!out) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* p = PyList_GET_ITEM(paths_obj, i);
        std::string path;
        if (!PyUnicode_Check(p)) {
            Py_DECREF(out);
            return type_error("_session_blobs", "paths", "a list of str", p);
        }
        if (!text_of(p, path)) {
            Py_DECREF(out);
            return nullptr;
        }
        // Looked up through the sorted `order`; a path cut off by max_discovery_reads is not
        // found.
        std::optional<uint32_t> at = find_listed(session->listing, session->order, path);
        PyObject* item = at ? blob_tuple(session->listing.blobs[*at]) : (Py_INCREF(Py_None), Py_None);
        if (!item) {
            Py_DECREF(out);
            return nullptr;
        }
        // Items keep the order of `paths`, one per entry, duplicates included.
        PyList_SET_ITEM(out, i, item);
    }
    return out;
}

// _session_supply(session, contents, unreadable, sizes): hands over the
// bytes of listed files, the reasons others have none, and the sizes learned
// of files the listing gave none for. A file keeps what it was given first.
PyObject* session_supply_impl(PyObject*, PyObject* args) {
    // All three mappings must be dicts. Their keys must be paths present in the session's listing,
    // or a ValueError is raised.
    PyObject *session_obj, *contents_obj, *unreadable_obj, *sizes_obj;
    if (!PyArg_ParseTuple(args, "OO!O!O!:_session_supply", &session_obj, &PyDict_Type, &contents_obj, &PyDict_Type,
                          &unreadable_obj, &PyDict_Type, &sizes_obj))
        return nullptr;
    ListingSession* session = session_of("_session_supply", session_obj);
    if (!session) return nullptr;
    // Checked whole before anything is taken: an error leaves the session as it was.
    std::vector<std::pair<uint32_t, PyObject*>> given;
    std::vector<std::pair<uint32_t, std::string>> withheld;
    std::vector<std::pair<uint32_t, uint64_t>> sized;
    enum Kind { Contents, Reasons, Sizes };
    const std::pair<PyObject*, Kind> mappings[] = {{contents_obj, Contents}, {unreadable_obj, Reasons},
                                                   {sizes_obj, Sizes}};
    // Checked in the order contents, unreadable, sizes; the first bad entry in that order is the
    // one reported.
    for (auto [mapping, kind] : mappings) {
        static const char* const names[] = {"contents", "unreadable", "sizes"};
        static const char* const expected[] = {"a dict of str to bytes", "a dict of str to str",
                                               "a dict of str to int"};
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(mapping, &pos, &key, &value)) {
            bool typed = kind == Contents ? PyBytes_Check(value) : kind == Reasons ? PyUnicode_Check(value)
                                                                                   : PyLong_Check(value);
            if (!PyUnicode_Check(key) || !typed)
                return type_error("_session_supply", names[kind], expected[kind], PyUnicode_Check(key) ? value : key);
            std::string path;
            if (!text_of(key, path)) return nullptr;
            std::optional<uint32_t> at = find_listed(session->listing, session->order, path);
            if (!at) {
                PyErr_Format(PyExc_ValueError, "content path is not present in the inventory: %s",
                             excerpt(path).c_str());
                return nullptr;
            }
            if (kind == Contents) {
                given.emplace_back(*at, value);
            } else if (kind == Reasons) {
                std::string reason;
                if (!text_of(value, reason)) return nullptr;
                withheld.emplace_back(*at, std::move(reason));
            } else {
                std::optional<uint64_t> size;
                // `value` is already known to be an int and not None, so `size` is always set
                // here; a negative value raises OverflowError and bools count as ints.
                if (!optional_u64("_session_supply", "sizes", value, size)) return nullptr;
                sized.emplace_back(*at, *size);
            }
        }
    }
    // Sizes first: a file supplied in this same call is then read with its own.
    for (auto [at, size] : sized) {
        // A size already known, from the listing or an earlier call, is kept.
        if (session->listing.blobs[at].size) continue;
        session->listing.blobs[at].size = size;
        session->listing.files[at].size = size;
    }
    for (auto& [at, bytes] : given) {
        // Contents are taken before reasons, so a path given both in one call keeps its bytes and
        // the reason is dropped.
        if (session->handled[at]) continue;
        session->handled[at] = true;
        // Keyed by object id: when that object is already stored, the new bytes are not copied and
        // the file points at the earlier copy.
        auto [it, _] = session->blobs.try_emplace(
            std::string(session->listing.blobs[at].oid()), PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
        session->contents.emplace_back(at, &it->second);
    }
    for (auto& [at, reason] : withheld) {
        if (session->handled[at]) continue;
        session->handled[at] = true;
        // The reason is moved into the session's map by path, where analyze later turns it into
        // withheld content.
        session->unreadable.emplace(session->listing.files[at].path, std::move(reason));
    }
    Py_RETURN_NONE;
}

// Wraps the METH_VARARGS functions so bad_alloc becomes MemoryError instead of escaping into the
// interpreter.
template <PyObject* (*impl)(PyObject*, PyObject*)>
PyObject* guarded(PyObject* module, PyObject* args) {
    try {
        return impl(module, args);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

// Rebuilds a record using this module's classes, the same ones wrap_result uses.
PyObject* restore_py(PyObject* module, PyObject* args) { return restore(state_of(module)->types, args); }

// (code, severity, message template) of every catalogue entry, in order: the
// command line's formats list rules from it instead of a copy.
PyObject* diagnostic_codes() {
    // Each item is (name, severity, message), in catalogue order; on failure the partly filled
    // tuple is released.
    auto entries = diag::catalogue();
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(entries.size()));
    if (!tuple) return nullptr;
    for (size_t i = 0; i < entries.size(); ++i) {
        const diag::Entry& e = entries[i];
        PyObject* item = Py_BuildValue("(s#s#s#)", e.name.data(), static_cast<Py_ssize_t>(e.name.size()),
                                       e.severity.data(), static_cast<Py_ssize_t>(e.severity.size()),
                                       e.message.data(), static_cast<Py_ssize_t>(e.message.size()));
        if (!item) {
            Py_DECREF(tuple);
            return nullptr;
        }
        PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), item);
    }
    return tuple;
}

// The names ecosystems= and --ecosystem accept, in registry order.
PyObject* ecosystem_names() {
    std::vector<std::string_view> names;
    // Only entries with `discover` set are listed, in registry order.
    for (const eco::Ecosystem* e : eco::registry())
        if (e->discover) names.push_back(e->name);
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(names.size()));
    if (!tuple) return nullptr;
    for (size_t i = 0; i < names.size(); ++i) {
        PyObject* item = PyUnicode_FromStringAndSize(names[i].data(), static_cast<Py_ssize_t>(names[i].size()));
        if (!item) {
            Py_DECREF(tuple);
            return nullptr;
        }
        PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), item);
    }
    return tuple;
}

// The command line's --exclude matches application directories by the same
// glob rules as the rest of the system, case-sensitively.
PyObject* glob_match_py(PyObject*, PyObject* args) {
    const char *pattern = nullptr, *path = nullptr;
    Py_ssize_t pattern_size = 0, path_size = 0;
    // "s#" gives UTF-8 text with an explicit length, so a path containing NUL is matched whole.
    if (!PyArg_ParseTuple(args, "s#s#:_glob_match", &pattern, &pattern_size, &path, &path_size)) return nullptr;
    try {
        glob::Options options;
        options.case_insensitive = false;
        options.braces = true;
        // Compiled anew for each call, with brace expansion enabled; a compile error comes back as
        // the std::string alternative.
        auto compiled = glob::Glob::compile(std::string_view(pattern, static_cast<size_t>(pattern_size)), options);
        if (const auto* error = std::get_if<std::string>(&compiled)) {
            PyErr_Format(PyExc_ValueError, "invalid glob: %s", error->c_str());
            return nullptr;
        }
        return PyBool_FromLong(
            std::get<glob::Glob>(compiled).matches(std::string_view(path, static_cast<size_t>(path_size))));
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

// scan and analyze take keywords, so they are cast through void(*)(void) into the PyCFunction
// slot. The "--" line in each docstring is the signature Python exposes for introspection; the
// null entry ends the table.
PyMethodDef module_methods[] = {
    {"scan", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(scan_py)), METH_VARARGS | METH_KEYWORDS,
     "scan(root, *, ecosystems=None, application_dir=None, entrypoint=None, max_files=None, "
     "follow_symlinks=False, extra_ignore_files=None, max_depth=None)\n--\n\n"
     "Inspect a directory on disk and return a ScanResult."},
    {"analyze", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(analyze_py)),
     METH_VARARGS | METH_KEYWORDS,
     "analyze(files, contents=None, *, ecosystems=None, inventory_complete=True, hints=None, max_files=None, "
     "max_file_bytes=2097152, max_depth=None, _unreadable=None, _listing=None, _every_request=False)\n--\n\n"
     "Inspect a repository described by an inventory and supplied contents; return a ScanResult whose "
     "file_requests say what to supply next."},
    {"_glob_match", glob_match_py, METH_VARARGS,
     "_glob_match(pattern, path, /)\n--\n\nWhether the path matches the glob (the command line's --exclude)."},
    {"_listing_session", guarded<listing_session_impl>, METH_VARARGS,
     "_listing_session(listing, cut, max_discovery_reads, /)\n--\n\nA commit's ls-tree listing parsed for the rounds of scan_git."},
    {"_session_discovery_reads", guarded<session_discovery_reads_impl>, METH_VARARGS,
     "_session_discovery_reads(session, /)\n--\n\nThe blobs discovery reads by name (used by scan_git)."},
    {"_session_blobs", guarded<session_blobs_impl>, METH_VARARGS,
     "_session_blobs(session, paths, /)\n--\n\nThe blob of each listed path (used by scan_git)."},
    {"_session_supply", guarded<session_supply_impl>, METH_VARARGS,
     "_session_supply(session, contents, unreadable, sizes, /)\n--\n\nHands contents to the session (used by "
     "scan_git)."},
    {"_restore", restore_py, METH_VARARGS,
     "_restore(cls, values, /)\n--\n\nRebuilds a result record from its field values (used by pickle)."},
    {nullptr, nullptr, 0, nullptr},
};

// Runs once per module object: it creates and stores the classes, records the main thread, adds
// the classes, then publishes the diagnostic catalogue and ecosystem names. Each failure returns
// -1 with an exception set.
int module_exec(PyObject* module) {
    // The functions come first among the members (the definition's methods
    // are added before this runs); then the classes in their order.
    PyObject* types = create_types(module);
    if (!types) return -1;
    state_of(module)->types = types;
    // The main thread even when the module is first imported elsewhere.
    PyObject* threading = PyImport_ImportModule("threading");
    // threading reports the interpreter's main thread even when this import runs on another
    // thread.
    PyObject* main = threading ? PyObject_CallMethod(threading, "main_thread", nullptr) : nullptr;
    PyObject* ident = main ? PyObject_GetAttrString(main, "ident") : nullptr;
    Py_XDECREF(threading);
    Py_XDECREF(main);
    if (!ident) return -1;
    // A conversion error here is caught by the PyErr_Occurred check below.
    state_of(module)->main_thread = PyLong_AsUnsignedLong(ident);
    Py_DECREF(ident);
    if (PyErr_Occurred()) return -1;
    if (add_types(module, types) < 0) return -1;
    PyObject* codes = diagnostic_codes();
    if (!codes) return -1;
    // PyModule_AddObject takes the reference only on success, hence the Py_DECREF on failure.
    if (PyModule_AddObject(module, "_diagnostic_codes", codes) < 0) {
        Py_DECREF(codes);
        return -1;
    }
    PyObject* ecosystems = ecosystem_names();
    if (!ecosystems) return -1;
    if (PyModule_AddObject(module, "_ecosystems", ecosystems) < 0) {
        Py_DECREF(ecosystems);
        return -1;
    }
    return 0;
}

// Lets the garbage collector see the reference held in the module state.
int module_traverse(PyObject* module, visitproc visit, void* arg) {
    ModuleState* st = state_of(module);
    if (st) Py_VISIT(st->types);
    return 0;
}

// Py_CLEAR nulls the field, so a second clear, or module_free after one, does nothing.
int module_clear(PyObject* module) {
    ModuleState* st = state_of(module);
    if (st) Py_CLEAR(st->types);
    return 0;
}

// Releases the classes when the module object itself is freed.
void module_free(void* module) { module_clear(static_cast<PyObject*>(module)); }

// Multi-phase initialisation: module_exec runs after the module and its methods exist.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

// The state size makes Python allocate a zero-filled ModuleState for each module object.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "tolvane._tolvane",
    "Native core of tolvane: scan() and analyze() and their result classes.",
    static_cast<Py_ssize_t>(sizeof(ModuleState)),
    module_methods,
    module_slots,
    module_traverse,
    module_clear,
    module_free,
};

}  // namespace
}  // namespace tolvane::py

// Returns the definition rather than a module; Python then creates the module and runs
// module_exec. The function name must match the last part of "tolvane._tolvane".
PyMODINIT_FUNC PyInit__tolvane(void) { return PyModuleDef_Init(&tolvane::py::module_def); }
