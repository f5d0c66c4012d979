#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

int module_exec(PyObject*) { return 0; }

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "tolvane._tolvane", "Native core of tolvane.", 0, nullptr, module_slots,
    nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__tolvane(void) { return PyModuleDef_Init(&module_def); }
