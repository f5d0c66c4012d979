/*
 * Exposes the C++ scan records as immutable Python classes, one heap type per record in
 * PublicRecords, built by create_types into a tuple whose order matches type_index. Each instance
 * owns a heap copy of its record plus a strong reference to that tuple, so nested records become
 * instances of the sibling classes. Attribute getters, repr, hashing, equality, to_json and
 * to_dict all read the stored record, and none of them change it. Pickling reduces to the module's
 * _restore, which restore routes through restore_any to check every value and rebuild a record.
 * create_types must succeed before add_types, wrap_result or restore run, because all of them
 * index into its tuple.
 */
#include "lib/objects.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "model/json_writer.h"
#include "model/repr.h"

namespace tolvane::py {
namespace {

// Position of T in a RecordList, counted by recursion: IndexOf<B, RecordList<A, B, C>> is 1 +
// IndexOf<B, RecordList<B, C>>, which is 1. A type that is not in the list reaches the empty list,
// which has no definition, so it fails to compile.
template <class T, class List>
struct IndexOf;
template <class T, class... R>
struct IndexOf<T, RecordList<T, R...>> : std::integral_constant<size_t, 0> {};
template <class T, class U, class... R>
struct IndexOf<T, RecordList<U, R...>>
    : std::integral_constant<size_t, 1 + IndexOf<T, RecordList<R...>>::value> {};

// Slot of R's class in the types tuple; create_all fills that tuple in PublicRecords order, so the
// two indexes agree.
template <class R>
constexpr size_t type_index = IndexOf<R, PublicRecords>::value;

// value is an owned heap copy of the record; types is a strong reference. tp_alloc zero-fills, so
// an instance created without a record has both null, and checked rejects it.
template <class R>
struct RecordObject {
    PyObject_HEAD
    R* value;
    PyObject* types;
};

template <class R>
PyObject* new_object(PyObject* types, R&& value) {
    // types must be the tuple from create_types. The record is copied before the object is
    // allocated so that a failed allocation only has to delete the copy; `value` is moved from
    // either way.
    auto* type = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(types, type_index<R>));
    R* copy;
    try {
        copy = new R(std::move(value));
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    auto* self = reinterpret_cast<RecordObject<R>*>(type->tp_alloc(type, 0));
    if (!self) {
        delete copy;
        return nullptr;
    }
    self->value = copy;
    Py_INCREF(types);
    self->types = types;
    return reinterpret_cast<PyObject*>(self);
}

template <class R>
void dealloc(PyObject* obj) {
    auto* self = reinterpret_cast<RecordObject<R>*>(obj);
    // Taken before tp_free releases the memory. Instances of heap types hold a reference to their
    // type, so the type is released last. Both releases tolerate the null fields of an
    // uninitialized instance.
    PyTypeObject* type = Py_TYPE(obj);
    delete self->value;
    Py_XDECREF(self->types);
    type->tp_free(obj);
    Py_DECREF(type);
}

template <class R>
PyObject* record_dict(PyObject* types, const R& record);

// Every conversion copies: attribute reads never share state with the result.
// `Plain` gives the JSON-shaped form (records as dicts) that to_dict() returns.
template <bool Plain, class T>
PyObject* convert(PyObject* types, const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        // "replace" turns invalid UTF-8 into U+FFFD instead of raising, so a field that is not
        // valid UTF-8 still reads.
        return PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "replace");
    } else if constexpr (std::is_same_v<T, bool>) {
        return PyBool_FromLong(value);
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        return PyLong_FromUnsignedLong(value);
    } else if constexpr (is_optional<T>::value) {
        if (!value) Py_RETURN_NONE;
        return convert<Plain>(types, *value);
    } else if constexpr (is_vector<T>::value) {
        // PyList_SET_ITEM steals each item. On a failure, Py_DECREF frees the items already stored
        // along with the list, and the unset slots are null, which is allowed.
        PyObject* list = PyList_New(static_cast<Py_ssize_t>(value.size()));
        if (!list) return nullptr;
        for (size_t i = 0; i < value.size(); ++i) {
            PyObject* item = convert<Plain>(types, value[i]);
            if (!item) {
                Py_DECREF(list);
                return nullptr;
            }
            PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
        }
        return list;
    } else if constexpr (Plain) {
        return record_dict(types, value);
    } else {
        try {
            // The record is copied, and new_object moves the copy into a new instance of its
            // class.
            return new_object(types, T(value));
        } catch (const std::bad_alloc&) {
            return PyErr_NoMemory();
        }
    }
}

template <class T>
PyObject* to_python(PyObject* types, const T& value) {
    return convert<false>(types, value);
}

template <class R>
PyObject* record_dict(PyObject* types, const R& record) {
    // Keys are field names in Schema order. The && fold stops at the first field that fails, and
    // Py_CLEAR then turns the result into null with the error still set.
    PyObject* dict = PyDict_New();
    if (!dict) return nullptr;
    bool ok = std::apply(
        [&](const auto&... f) {
            return ([&] {
                PyObject* value = convert<true>(types, record.*(f.member));
                if (!value) return false;
                int rc = PyDict_SetItemString(dict, f.name.data(), value);
                Py_DECREF(value);
                return rc == 0;
            }() && ...);
        },
        Schema<R>::fields);
    if (!ok) Py_CLEAR(dict);
    return dict;
}

// The record behind `obj`, or a TypeError. PyPy lets descriptors and slot
// wrappers reach objects of other classes, and object.__new__ build
// instances that hold no record, so nothing is taken on trust. The
// deallocator identifies the class without reading the object.
template <class R>
RecordObject<R>* checked(PyObject* obj) {
    // A test for a different R fails here too, because each instantiation of dealloc has its own
    // address.
    if (Py_TYPE(obj)->tp_dealloc != &dealloc<R>) {
        PyErr_Format(PyExc_TypeError, "a '%s' object is required, not '%s'", Schema<R>::name.data(),
                     Py_TYPE(obj)->tp_name);
        return nullptr;
    }
    auto* self = reinterpret_cast<RecordObject<R>*>(obj);
    if (!self->value || !self->types) {
        PyErr_Format(PyExc_TypeError, "uninitialized '%s' object", Schema<R>::name.data());
        return nullptr;
    }
    return self;
}

template <class R, size_t I>
PyObject* get_field(PyObject* obj, void*) {
    auto* self = checked<R>(obj);
    if (!self) return nullptr;
    const auto& f = std::get<I>(Schema<R>::fields);
    return to_python(self->types, (*self->value).*(f.member));
}

// Only the record's fields can be named, and they are read-only (the generic
// code refuses them in the interpreter's words). Everything else is refused
// here: PyPy would otherwise give instances a __dict__ and let __class__ be
// reassigned to a class whose record type differs.
template <class R>
int set_attr(PyObject* obj, PyObject* name, PyObject* value) {
    // Field names reach the generic code, which raises on them because their getsets have no
    // setter. A name found on the class, such as a method or __class__, gets a read-only error.
    // Any lookup error other than AttributeError is passed through unchanged.
    if (PyUnicode_Check(name)) {
        Py_ssize_t n = 0;
        const char* text = PyUnicode_AsUTF8AndSize(name, &n);
        if (!text) return -1;
        std::string_view wanted(text, static_cast<size_t>(n));
        bool field = std::apply([&](const auto&... f) { return ((f.name == wanted) || ...); }, Schema<R>::fields);
        if (field) return PyObject_GenericSetAttr(obj, name, value);
        PyObject* found = PyObject_GetAttr(reinterpret_cast<PyObject*>(Py_TYPE(obj)), name);
        if (found) {
            Py_DECREF(found);
            PyErr_Format(PyExc_AttributeError, "'%s' object attribute '%U' is read-only", Py_TYPE(obj)->tp_name,
                         name);
            return -1;
        }
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyErr_Clear();
        PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute '%U'", Py_TYPE(obj)->tp_name, name);
        return -1;
    }
    PyErr_Format(PyExc_TypeError, "attribute name must be string, not '%s'", Py_TYPE(name)->tp_name);
    return -1;
}

template <class R, size_t... I>
PyGetSetDef* getsets(std::index_sequence<I...>) {
    // Names are string literals of the field tables, so they outlive the type.
    static PyGetSetDef defs[] = {
        {std::get<I>(Schema<R>::fields).name.data(), &get_field<R, I>, nullptr, nullptr, nullptr}...,
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    return defs;
}

PyObject* string_result(const std::string& s) {
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
}

// --- repr: ScanResult and Diagnostic keep their own forms; every other
// record reads Name(field=value, ...), texts and numbers as Python writes them.

// A list in a repr shows this many items, then how many more there are.
constexpr size_t kReprItems = 3;

template <class R>
bool append_record_repr(std::string& out, PyObject* types, const R& record);

// Takes `value` over.
bool append_python_repr(std::string& out, PyObject* value) {
    // A null value means the conversion before this call failed and already set the error.
    if (!value) return false;
    PyObject* text = PyObject_Repr(value);
    Py_DECREF(value);
    if (!text) return false;
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(text, &n);
    if (s) out.append(s, static_cast<size_t>(n));
    Py_DECREF(text);
    return s != nullptr;
}

template <class T>
bool append_repr(std::string& out, PyObject* types, const T& value) {
    if constexpr (is_optional<T>::value) {
        if (!value) {
            out += "None";
            return true;
        }
        return append_repr(out, types, *value);
    } else if constexpr (is_vector<T>::value) {
        out += '[';
        size_t shown = std::min(value.size(), kReprItems);
        for (size_t i = 0; i < shown; ++i) {
            if (i) out += ", ";
            if (!append_repr(out, types, value[i])) return false;
        }
        if (value.size() > shown) out += ", ... and " + std::to_string(value.size() - shown) + " more";
        out += ']';
        return true;
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, uint32_t>) {
        // Going through the Python objects makes strings, True/False and numbers print exactly as
        // Python's own repr.
        return append_python_repr(out, to_python(types, value));
    } else {
        // Nested records are written from the record itself: no copy of the
        // subtree as Python objects.
        return append_record_repr(out, types, value);
    }
}

// A false result means a Python error is set; the partly written text is then discarded by the
// caller.
template <class R>
bool append_record_repr(std::string& out, PyObject* types, const R& record) {
    if constexpr (std::is_same_v<R, ScanResult>) {
        out += scan_result_repr(record);
        return true;
    } else if constexpr (std::is_same_v<R, Diagnostic>) {
        out += diagnostic_repr(record);
        return true;
    } else {
        out += Schema<R>::name;
        out += '(';
        bool first = true;
        bool ok = std::apply(
            [&](const auto&... f) {
                return ([&] {
                    // Gives "Name(a=1, b='x')". The fold stops at the first failing field.
                    if (!first) out += ", ";
                    first = false;
                    out += f.name;
                    out += '=';
                    return append_repr(out, types, record.*(f.member));
                }() && ...);
            },
            Schema<R>::fields);
        out += ')';
        return ok;
    }
}

template <class R>
PyObject* repr_py(PyObject* self) {
    auto* obj = checked<R>(self);
    if (!obj) return nullptr;
    try {
        std::string out;
        // bad_alloc from growing the string becomes MemoryError.
        if (!append_record_repr(out, obj->types, *obj->value)) return nullptr;
        return string_result(out);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

// --- value equality and hashing: records are immutable values, so two scans
// of the same tree give equal results that hash alike.

// FNV-1a over every field, lengths included so that field boundaries count.
class ValueHash {
public:
    // Each value is fed as bytes, with a length or presence prefix. Thus the strings "ab","c" and
    // "a","bc" hash differently, and an empty optional differs from a present empty one.
    template <class T>
    void add(const T& value) {
        if constexpr (std::is_same_v<T, std::string>) {
            number(value.size());
            for (char c : value) byte(static_cast<unsigned char>(c));
        } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, uint32_t>) {
            number(value);
        } else if constexpr (is_optional<T>::value) {
            number(value.has_value());
            if (value) add(*value);
        } else if constexpr (is_vector<T>::value) {
            number(value.size());
            for (const auto& item : value) add(item);
        } else {
            // Records hash field by field in Schema order, recursing into nested records.
            std::apply([&](const auto&... f) { (add(value.*(f.member)), ...); }, Schema<T>::fields);
        }
    }

    Py_hash_t result() const {
        auto h = static_cast<Py_hash_t>(state_);
        return h == -1 ? -2 : h;  // -1 means an error to the interpreter
    }

private:
    // The standard 64-bit FNV-1a step: xor the byte, then multiply by the FNV prime (the initial
    // state is the FNV offset basis).
    void byte(unsigned char b) { state_ = (state_ ^ b) * 1099511628211ULL; }
    void number(uint64_t v) {
        // Eight bytes, lowest first, so every number counts the same whether it came from a bool,
        // a uint32_t or a size.
        for (int i = 0; i < 8; ++i, v >>= 8) byte(static_cast<unsigned char>(v & 0xFF));
    }

    uint64_t state_ = 14695981039346656037ULL;
};

template <class R>
Py_hash_t hash_py(PyObject* self) {
    // On a failed check, -1 is returned with the TypeError set.
    auto* obj = checked<R>(self);
    if (!obj) return -1;
    ValueHash h;
    h.add(*obj->value);
    return h.result();
}

template <class R>
PyObject* richcompare_py(PyObject* a, PyObject* b, int op) {
    // Only equality, and only between records of one class.
    if ((op != Py_EQ && op != Py_NE) || Py_TYPE(a)->tp_dealloc != &dealloc<R> ||
        Py_TYPE(b)->tp_dealloc != &dealloc<R>)
        Py_RETURN_NOTIMPLEMENTED;
    auto* x = checked<R>(a);
    if (!x) return nullptr;
    auto* y = checked<R>(b);
    if (!y) return nullptr;
    // Both types were matched above, so checked can only fail here on an uninitialized instance.
    bool equal = *x->value == *y->value;
    return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

// --- methods

template <class R>
PyObject* to_json_py(PyObject* self, PyObject*) {
    auto* obj = checked<R>(self);
    if (!obj) return nullptr;
    std::string text;
    bool no_memory = false;
    // The exception must not leave the block: the thread state has to be
    // restored first.
    Py_BEGIN_ALLOW_THREADS
    try {
        text = to_json(*obj->value);
    } catch (const std::bad_alloc&) {
        no_memory = true;
    }
    Py_END_ALLOW_THREADS
    if (no_memory) return PyErr_NoMemory();
    return string_result(text);
}

template <class R>
PyObject* to_dict_py(PyObject* self, PyObject*) {
    auto* obj = checked<R>(self);
    if (!obj) return nullptr;
    try {
        return record_dict(obj->types, *obj->value);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

// The values of the record's fields, in order, as its attributes give them.
template <class R>
PyObject* field_values(PyObject* types, const R& record) {
    constexpr size_t n = std::tuple_size_v<std::decay_t<decltype(Schema<R>::fields)>>;
    PyObject* tuple = PyTuple_New(n);
    if (!tuple) return nullptr;
    Py_ssize_t i = 0;
    bool ok = std::apply(
        [&](const auto&... f) {
            return ([&] {
                PyObject* value = to_python(types, record.*(f.member));
                if (!value) return false;
                PyTuple_SET_ITEM(tuple, i++, value);
                return true;
            }() && ...);
        },
        Schema<R>::fields);
    if (!ok) Py_CLEAR(tuple);
    return tuple;
}

// Pickling goes through the module's private reconstructor: the classes
// themselves keep refusing construction.
template <class R>
PyObject* reduce_py(PyObject* self, PyObject*) {
    auto* obj = checked<R>(self);
    if (!obj) return nullptr;
    // The reconstructor is looked up on each call, so the module must be importable under this
    // name.
    PyObject* module = PyImport_ImportModule("tolvane._tolvane");
    if (!module) return nullptr;
    PyObject* restore = PyObject_GetAttrString(module, "_restore");
    Py_DECREF(module);
    if (!restore) return nullptr;
    PyObject* values = nullptr;
    try {
        values = field_values(obj->types, *obj->value);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    }
    if (!values) {
        Py_DECREF(restore);
        return nullptr;
    }
    // Gives (_restore, (cls, values)). "N" hands over the references to restore and values; "O"
    // adds one to the class.
    PyObject* out = Py_BuildValue("(N(ON))", restore, reinterpret_cast<PyObject*>(Py_TYPE(self)), values);
    return out;
}

// Immutable: a copy, shallow or deep, may be the object itself (as for tuples).
template <class R>
PyObject* copy_py(PyObject* self, PyObject*) {
    // __deepcopy__ receives the memo as its single argument and ignores it.
    if (!checked<R>(self)) return nullptr;
    Py_INCREF(self);
    return self;
}

// No constructor: instances come from scans only. A slot rather than a null
// tp_new after creation, because PyPy does not see later changes to a type.
PyObject* refuse_new(PyTypeObject* type, PyObject*, PyObject*) {
    PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", type->tp_name);
    return nullptr;
}

template <class R>
PyMethodDef* methods() {
    // One static table per record type, so the type can keep pointing at it.
    static PyMethodDef defs[] = {
        {"to_json", to_json_py<R>, METH_NOARGS,
         "to_json($self)\n--\n\nCanonical JSON: UTF-8, struct-declaration key order, compact."},
        {"to_dict", to_dict_py<R>, METH_NOARGS,
         "to_dict($self)\n--\n\nThe structure of the JSON document as dicts, lists and plain values."},
        {"__reduce__", reduce_py<R>, METH_NOARGS, nullptr},
        {"__copy__", copy_py<R>, METH_NOARGS, nullptr},
        {"__deepcopy__", copy_py<R>, METH_O, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };
    return defs;
}

// --- the reconstructor behind pickling: field values back into a record,
// every value checked, since anyone can call it.

template <class T>
std::string expected_type() {
    if constexpr (std::is_same_v<T, std::string>) {
        return "str";
    } else if constexpr (std::is_same_v<T, bool>) {
        return "bool";
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        return "int";
    } else if constexpr (is_optional<T>::value) {
        return expected_type<typename T::value_type>() + " or None";
    } else if constexpr (is_vector<T>::value) {
        return "list of " + expected_type<typename T::value_type>();
    } else {
        return std::string(Schema<T>::name);
    }
}

template <class T>
bool from_python(PyObject* obj, T& out, std::string_view record, std::string_view field) {
    // Builds the TypeError that names the record, the field, the expected type and the type that
    // was given.
    auto wrong = [&] {
        PyErr_Format(PyExc_TypeError, "_restore(): %s.%s must be %s, not %.200s", std::string(record).c_str(),
                     std::string(field).c_str(), expected_type<T>().c_str(), Py_TYPE(obj)->tp_name);
        return false;
    };
    if constexpr (std::is_same_v<T, std::string>) {
        if (!PyUnicode_Check(obj)) return wrong();
        Py_ssize_t n = 0;
        const char* s = PyUnicode_AsUTF8AndSize(obj, &n);
        if (!s) return false;
        out.assign(s, static_cast<size_t>(n));
        return true;
    } else if constexpr (std::is_same_v<T, bool>) {
        // Only True or False is accepted; ints are not converted to bool.
        if (!PyBool_Check(obj)) return wrong();
        out = obj == Py_True;
        return true;
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        // bool is an int subclass and is refused explicitly. Negative numbers make
        // PyLong_AsUnsignedLong raise, and 2**32 passes it but exceeds UINT32_MAX. In both cases
        // the error becomes the OverflowError below.
        if (!PyLong_Check(obj) || PyBool_Check(obj)) return wrong();
        unsigned long v = PyLong_AsUnsignedLong(obj);
        if ((v == static_cast<unsigned long>(-1) && PyErr_Occurred()) || v > UINT32_MAX) {
            PyErr_Clear();
            PyErr_Format(PyExc_OverflowError, "_restore(): %s.%s must be in range 0..4294967295",
                         std::string(record).c_str(), std::string(field).c_str());
            return false;
        }
        out = static_cast<uint32_t>(v);
        return true;
    } else if constexpr (is_optional<T>::value) {
        if (obj == Py_None) {
            out.reset();
            return true;
        }
        // Converting into a temporary leaves `out` unchanged when the value is refused.
        typename T::value_type value{};
        if (!from_python(obj, value, record, field)) return false;
        out = std::move(value);
        return true;
    } else if constexpr (is_vector<T>::value) {
        // PyList_Check also accepts list subclasses. Items are read directly from the list's
        // storage.
        if (!PyList_Check(obj)) return wrong();
        // Converting items runs no Python code, so the list cannot change meanwhile.
        Py_ssize_t n = PyList_GET_SIZE(obj);
        out.clear();
        out.reserve(static_cast<size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            typename T::value_type item{};
            if (!from_python(PyList_GET_ITEM(obj, i), item, record, field)) return false;
            out.push_back(std::move(item));
        }
        return true;
    } else {
        // The object must be an initialized instance of this exact record's class. Its record is
        // copied, not shared.
        if (Py_TYPE(obj)->tp_dealloc != &dealloc<T>) return wrong();
        auto* other = checked<T>(obj);
        if (!other) return false;
        out = *other->value;
        return true;
    }
}

template <class R, size_t... I>
PyObject* restore_record(PyObject* types, PyObject* values, std::index_sequence<I...>) {
    // For example, a record with three fields given two values raises "takes 3 field values, not
    // 2".
    if (PyTuple_GET_SIZE(values) != static_cast<Py_ssize_t>(sizeof...(I))) {
        PyErr_Format(PyExc_TypeError, "_restore(): %s takes %zu field values, not %zd", Schema<R>::name.data(),
                     sizeof...(I), PyTuple_GET_SIZE(values));
        return nullptr;
    }
    // Starts from a default-constructed record and fills the fields in order. The fold stops at
    // the first refused value, and its error is left set.
    R record;
    const auto& fields = Schema<R>::fields;
    bool ok = (from_python(PyTuple_GET_ITEM(values, I), record.*(std::get<I>(fields).member), Schema<R>::name,
                           std::get<I>(fields).name) &&
               ...);
    if (!ok) return nullptr;
    return new_object(types, std::move(record));
}

template <class... R>
PyObject* restore_any(PyObject* types, PyObject* cls, PyObject* values, RecordList<R...>) {
    PyObject* out = nullptr;
    // cls is compared by identity with each class in the tuple. found is also set when the restore
    // fails, so that error is kept rather than replaced by the one below.
    bool found = false;
    (void)((!found && PyTuple_GET_ITEM(types, type_index<R>) == cls
                ? (found = true,
                   out = restore_record<R>(
                       types, values,
                       std::make_index_sequence<std::tuple_size_v<std::decay_t<decltype(Schema<R>::fields)>>>{}),
                   true)
                : false) ||
          ...);
    if (!found)
        PyErr_Format(PyExc_TypeError, "_restore(): the first argument must be a tolvane result class, not %.200R",
                     cls);
    return out;
}

template <class R>
PyObject* make_type(PyObject* module) {
    // The qualified name gives the class its __module__ and its short name, which is the part
    // after the last dot. The string, slots and spec are static, per record type, because the type
    // may keep pointers into them.
    static std::string qualified = "tolvane._tolvane." + std::string(Schema<R>::name);
    constexpr size_t n = std::tuple_size_v<std::decay_t<decltype(Schema<R>::fields)>>;
    static PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(&refuse_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc<R>)},
        {Py_tp_getset, getsets<R>(std::make_index_sequence<n>{})},
        {Py_tp_setattro, reinterpret_cast<void*>(&set_attr<R>)},
        {Py_tp_repr, reinterpret_cast<void*>(&repr_py<R>)},
        {Py_tp_hash, reinterpret_cast<void*>(&hash_py<R>)},
        {Py_tp_richcompare, reinterpret_cast<void*>(&richcompare_py<R>)},
        {Py_tp_methods, reinterpret_cast<void*>(methods<R>())},
        {0, nullptr},
    };
    static PyType_Spec spec = {
        qualified.c_str(),
        static_cast<int>(sizeof(RecordObject<R>)),
        0,
        Py_TPFLAGS_DEFAULT,
        slots,
    };
    (void)module;
    return PyType_FromSpec(&spec);
}

template <class... R>
PyObject* create_all(PyObject* module, RecordList<R...>) {
    // Classes go in PublicRecords order. After a failure, ok short-circuits the remaining builds,
    // and releasing the tuple frees the classes already made.
    PyObject* tuple = PyTuple_New(sizeof...(R));
    if (!tuple) return nullptr;
    size_t i = 0;
    bool ok = true;
    ((ok = ok && [&] {
          PyObject* t = make_type<R>(module);
          if (!t) return false;
          PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i++), t);
          return true;
      }()),
     ...);
    if (!ok) {
        Py_DECREF(tuple);
        return nullptr;
    }
    return tuple;
}

}  // namespace

PyObject* create_types(PyObject* module) { return create_all(module, PublicRecords{}); }

// Adds each class under the part of tp_name after the last dot. PyModule_AddObject takes the
// reference only when it succeeds, hence the incref before and the decref on failure.
int add_types(PyObject* module, PyObject* types) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(types); ++i) {
        auto* type = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(types, i));
        const char* dot = strrchr(type->tp_name, '.');
        const char* name = dot ? dot + 1 : type->tp_name;
        Py_INCREF(type);
        if (PyModule_AddObject(module, name, reinterpret_cast<PyObject*>(type)) < 0) {
            Py_DECREF(type);
            return -1;
        }
    }
    return 0;
}

// Moves the scan result into a new instance of the ScanResult class.
PyObject* wrap_result(PyObject* types, ScanResult&& result) { return new_object(types, std::move(result)); }

PyObject* restore(PyObject* types, PyObject* args) {
    PyObject *cls = nullptr, *values = nullptr;
    // The first argument may be any object, and restore_any checks it; the second must be a tuple
    // or a tuple subclass.
    if (!PyArg_ParseTuple(args, "OO!:_restore", &cls, &PyTuple_Type, &values)) return nullptr;
    try {
        return restore_any(types, cls, values, PublicRecords{});
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

}  // namespace tolvane::py
