// The eighteen result classes: heap types whose instances own a copy of one
// record and expose its fields as read-only attributes.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "model/records.h"

namespace tolvane::py {

// Creates the classes in the module's member order and returns them as a
// new tuple (each instance keeps the tuple alive to build nested objects).
PyObject* create_types(PyObject* module);

// Registers each class of the tuple on the module, in order.
int add_types(PyObject* module, PyObject* types);

// Wraps a whole result; takes it over.
PyObject* wrap_result(PyObject* types, ScanResult&& result);

// The reconstructor that pickling names: _restore(cls, field_values) gives a
// new record of that class; every value is checked.
PyObject* restore(PyObject* types, PyObject* args);

}  // namespace tolvane::py
