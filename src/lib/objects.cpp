#include "lib/objects.h"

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

template <class T, class List>
struct IndexOf;
template <class T, class... R>
struct IndexOf<T, RecordList<T, R...>> : std::integral_constant<size_t, 0> {};
template <class T, class U, class... R>
struct IndexOf<T, RecordList<U, R...>>
    : std::integral_constant<size_t, 1 + IndexOf<T, RecordList<R...>>::value> {};

template <class R>
constexpr size_t type_index = IndexOf<R, PublicRecords>::value;

template <class R>
struct RecordObject {
    PyObject_HEAD
    R* value;
    PyObject* types;
};

template <class R>
PyObject* new_object(PyObject* types, R&& value) {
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
    PyTypeObject* type = Py_TYPE(obj);
    delete self->value;
    Py_XDECREF(self->types);
    type->tp_free(obj);
    Py_DECREF(type);
}

// Every conversion copies: attribute reads never share state with the result.
template <class T>
PyObject* to_python(PyObject* types, const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "replace");
    } else if constexpr (std::is_same_v<T, bool>) {
        return PyBool_FromLong(value);
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        return PyLong_FromUnsignedLong(value);
    } else if constexpr (is_optional<T>::value) {
        if (!value) Py_RETURN_NONE;
        return to_python(types, *value);
    } else if constexpr (is_vector<T>::value) {
        PyObject* list = PyList_New(static_cast<Py_ssize_t>(value.size()));
        if (!list) return nullptr;
        for (size_t i = 0; i < value.size(); ++i) {
            PyObject* item = to_python(types, value[i]);
            if (!item) {
                Py_DECREF(list);
                return nullptr;
            }
            PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
        }
        return list;
    } else {
        try {
            return new_object(types, T(value));
        } catch (const std::bad_alloc&) {
            return PyErr_NoMemory();
        }
    }
}

// The record behind `obj`, or a TypeError. PyPy lets descriptors and slot
// wrappers reach objects of other classes, and object.__new__ build
// instances that hold no record, so nothing is taken on trust. The
// deallocator identifies the class without reading the object.
template <class R>
RecordObject<R>* checked(PyObject* obj) {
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

PyObject* scan_result_repr_py(PyObject* self) {
    auto* obj = checked<ScanResult>(self);
    if (!obj) return nullptr;
    try {
        return string_result(scan_result_repr(*obj->value));
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

PyObject* diagnostic_repr_py(PyObject* self) {
    auto* obj = checked<Diagnostic>(self);
    if (!obj) return nullptr;
    try {
        return string_result(diagnostic_repr(*obj->value));
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

PyObject* to_json_py(PyObject* self, PyObject*) {
    auto* obj = checked<ScanResult>(self);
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

// No constructor: instances come from scans only. A slot rather than a null
// tp_new after creation, because PyPy does not see later changes to a type.
PyObject* refuse_new(PyTypeObject* type, PyObject*, PyObject*) {
    PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", type->tp_name);
    return nullptr;
}

PyMethodDef scan_result_methods[] = {
    {"to_json", to_json_py, METH_NOARGS,
     "to_json($self)\n--\n\nCanonical JSON: UTF-8, struct-declaration key order, compact."},
    {nullptr, nullptr, 0, nullptr},
};

template <class R>
PyObject* make_type(PyObject* module) {
    static std::string qualified = "tolvane._tolvane." + std::string(Schema<R>::name);
    constexpr size_t n = std::tuple_size_v<std::decay_t<decltype(Schema<R>::fields)>>;
    static PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(&refuse_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc<R>)},
        {Py_tp_getset, getsets<R>(std::make_index_sequence<n>{})},
        {Py_tp_setattro, reinterpret_cast<void*>(&set_attr<R>)},
        {Py_tp_repr, std::is_same_v<R, ScanResult>   ? reinterpret_cast<void*>(&scan_result_repr_py)
                     : std::is_same_v<R, Diagnostic> ? reinterpret_cast<void*>(&diagnostic_repr_py)
                                                     : nullptr},
        {Py_tp_methods, std::is_same_v<R, ScanResult> ? reinterpret_cast<void*>(scan_result_methods) : nullptr},
        {0, nullptr},
    };
    // A slot with a null pointer is not allowed: close the list early.
    static bool trimmed = false;
    if (!trimmed) {
        size_t w = 0;
        for (size_t r = 0; slots[r].slot; ++r)
            if (slots[r].pfunc) slots[w++] = slots[r];
        slots[w] = {0, nullptr};
        trimmed = true;
    }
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

PyObject* wrap_result(PyObject* types, ScanResult&& result) { return new_object(types, std::move(result)); }

}  // namespace tolvane::py
