// The module `zephlar`: single-phase initialisation, at most once per
// process, and the two unit-conversion functions.
#include <cstdint>
#include <string>
#include <vector>

#include "bindings/python/binder.hpp"
#include "bindings/python/builtins.hpp"
#include "bindings/python/callable.hpp"
#include "bindings/python/classes.hpp"
#include "bindings/python/guard.hpp"
#include "bindings/python/interpreter_version.hpp"
#include "bindings/python/py_ref.hpp"
#include "ffi/internal_fault.hpp"
#include "ffi/zeph_client.hpp"

namespace zephlar::python {
namespace {

// Argument specs that bind_and_convert checks each call against: amount and precision are both
// required, converted with to_f64 or to_i64 and with to_u8.
constexpr Callable to_smallest_units_function{"", "to_smallest_units_py", "", Required<double, to_f64>{"amount"},
                                              Required<std::uint8_t, to_u8>{"precision"}};
constexpr Callable to_display_units_function{"", "to_display_units_py", "", Required<std::int64_t, to_i64>{"amount"},
                                             Required<std::uint8_t, to_u8>{"precision"}};

// Binds positional and keyword arguments against the spec. A null result means binding failed, and
// returning null fails the Python call. Otherwise the ffi result is widened to long long for a
// Python int.
PyObject* to_smallest_units_py(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&]() -> PyObject* {
    const auto values = bind_and_convert<to_smallest_units_function>(args, kwargs);
    if (!values) return nullptr;
    const auto [amount, precision] = *values;
    return PyLong_FromLongLong(static_cast<long long>(ffi::to_smallest_units(amount, precision)));
  });
}

// The inverse conversion: an integer amount in smallest units becomes a Python float.
PyObject* to_display_units_py(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&]() -> PyObject* {
    const auto values = bind_and_convert<to_display_units_function>(args, kwargs);
    if (!values) return nullptr;
    const auto [amount, precision] = *values;
    return PyFloat_FromDouble(ffi::to_display_units(amount, precision));
  });
}

// initialise adds every entry here to the module and to its __all__, in this order.
PyMethodDef function_defs[] = {
    method_def<to_smallest_units_function>(entry(to_smallest_units_py)),
    method_def<to_display_units_function>(entry(to_display_units_py)),
};

// No methods table and a state size of 0: add_function adds the functions one by one, and the
// module keeps no per-module state.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "zephlar", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The module of the one successful initialisation, kept for the process.
PyObject* initialised_module = nullptr;

// Appends `name` to the module's __all__, creating the list first when the
// module has none.
bool append_to_all(PyObject* module, PyObject* name) {
  // A missing __all__ raises AttributeError, which is cleared before an empty list is made and set
  // on the module.
  PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    PyErr_Clear();
    all = PyRef::steal(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
  }
  // A failed append throws rather than returning false.
  if (PyList_Append(all.get(), name) < 0) throw ffi::InternalFault("could not append __name__ to __all__");
  return true;
}

bool add_class(PyObject* module, ClassId id) {
  PyObject* type = class_object(id);
  if (type == nullptr) return false;
  PyRef name = PyRef::steal(PyUnicode_FromString(class_name(id)));
  if (!name || !append_to_all(module, name.get())) return false;
  return PyObject_SetAttr(module, name.get(), type) == 0;
}

bool add_function(PyObject* module, PyMethodDef* def) {
  PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
  if (!module_name) return false;
  // Passing the module's name makes it the function's __module__; the module itself becomes the
  // function's self argument.
  PyRef function = PyRef::steal(PyCFunction_NewEx(def, module, module_name.get()));
  if (!function) return false;
  PyRef name = PyRef::steal(PyObject_GetAttrString(function.get(), "__name__"));
  if (!name || !append_to_all(module, name.get())) return false;
  return PyObject_SetAttr(module, name.get(), function.get()) == 0;
}

PyObject* initialise() {
  if (!load_builtins()) return nullptr;
  // Builtins load first because the ImportError raised on a second initialisation comes from them.
  if (initialised_module != nullptr) {
    raise(builtins().import_error, "zephlar may be initialised only once per interpreter process");
    return nullptr;
  }
  PyRef module = PyRef::steal(PyModule_Create2(&module_def, PYTHON_ABI_VERSION));
  if (!module) return nullptr;
  // The four classes are exported in this order, ahead of the functions.
  for (ClassId id : {ClassId::config, ClassId::client, ClassId::json_value, ClassId::quote_stream}) {
    if (!add_class(module.get(), id)) return nullptr;
  }
  for (PyMethodDef& def : function_defs) {
    if (!add_function(module.get(), &def)) return nullptr;
  }
  // Reached only when every class and function was added. Any earlier failure leaves
  // initialised_module null, so a later import can try again. The extra reference kept here
  // outlives the one returned.
  initialised_module = PyRef::borrow(module.get()).release();
  return module.release();
}

}  // namespace
}  // namespace zephlar::python

PyMODINIT_FUNC PyInit_zephlar(void) {
  // First of all: on an older interpreter, functions that everything below
  // calls are missing.
  if (!zephlar::python::interpreter_is_supported()) return nullptr;
  return zephlar::python::guarded([] { return zephlar::python::initialise(); });
}
