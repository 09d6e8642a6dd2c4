// Class objects, constructors, the json property, PyQuoteStream's methods
// and deallocation.
#include "bindings/python/classes.hpp"

#include <array>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/binder.hpp"
#include "bindings/python/builtins.hpp"
#include "bindings/python/guard.hpp"
#include "bindings/python/py_ref.hpp"
#include "bindings/python/worker.hpp"
#include "ffi/internal_fault.hpp"

namespace zephlar::python {
namespace {

// Casts an entry to the generic C function type the method tables hold.
template <class F>
PyCFunction entry(F function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// Gets raw storage for one instance by calling the type's own tp_alloc slot, read through
// PyType_GetSlot because the classes are heap types. It returns null with the allocator's Python
// error set. The C++ member after the header is not constructed, so each caller must placement-new
// it before the object is used.
template <class Object>
Object* allocate(PyTypeObject* type) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  return reinterpret_cast<Object*>(alloc(type, 0));
}

// Frees an instance through its own type's tp_free and drops the reference
// the instance held to its (heap) type.
void free_instance(PyObject* self) {
  // The type is read before tp_free runs, because `self` must not be touched once its memory is
  // freed.
  PyTypeObject* type = Py_TYPE(self);
  auto free_function = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_function(self);
  Py_DECREF(reinterpret_cast<PyObject*>(type));
}

// The member's destructor runs first, inside guarded_dealloc, while the instance memory is still
// valid. Only then is the memory freed and the type reference dropped; reversing the order would
// destroy a freed object.
template <class Object, class Member>
void destroy_member(PyObject* self, Member Object::*member) {
  using T = Member;
  guarded_dealloc(self, [&] { (reinterpret_cast<Object*>(self)->*member).~T(); });
  free_instance(self);
}

// Each class holds exactly one C++ member, so each tp_dealloc destroys that member. For clients
// and streams this releases one share of the shared object.
void config_dealloc(PyObject* self) noexcept { destroy_member(self, &ConfigObject::config); }
void client_dealloc(PyObject* self) noexcept { destroy_member(self, &ClientObject::client); }
void stream_dealloc(PyObject* self) noexcept { destroy_member(self, &StreamObject::stream); }
void json_dealloc(PyObject* self) noexcept { destroy_member(self, &JsonValueObject::text); }

// Installed as tp_new for the classes Python code may not instantiate. Without an explicit slot,
// object's tp_new would be inherited and would hand out instances whose C++ member was never
// constructed.
PyObject* no_constructor(PyTypeObject*, PyObject*, PyObject*) noexcept {
  raise(builtins().type_error, "No constructor defined");
  return nullptr;
}

// ---- PyJsonValue -----------------------------------------------------------

PyObject* json_get(PyObject* self, void*) noexcept {
  // The getter can be reached with an unrelated object through the class's descriptor, so the
  // instance is checked before the cast. Each access builds a new str from the UTF-8 text, using
  // the explicit size so embedded NULs are kept.
  return guarded([&]() -> PyObject* {
    if (!is_instance(self, ClassId::json_value)) {
      raise_cannot_convert(self, class_name(ClassId::json_value));
      return nullptr;
    }
    const std::string& text = reinterpret_cast<JsonValueObject*>(self)->text;
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  });
}

// The only property is `json`, which has no setter, so assigning to it raises. The all-null entry
// ends the table.
PyGetSetDef json_getset[] = {
    {"json", json_get, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- PyQuoteStream ---------------------------------------------------------

StreamObject* as_stream(PyObject* self) {
  // On a wrong object this returns null with the conversion error already raised, so callers just
  // return null.
  if (!is_instance(self, ClassId::quote_stream)) {
    raise_cannot_convert(self, class_name(ClassId::quote_stream));
    return nullptr;
  }
  return reinterpret_cast<StreamObject*>(self);
}

PyObject* stream_recv(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&]() -> PyObject* {
    // There is one parameter and it is required, so `recv()` with no timeout fails in
    // bind_arguments before `self` is checked.
    static const Signature signature{"PyQuoteStream", "recv", {"timeout_secs"}, 1};
    std::vector<PyObject*> slots;
    if (!bind_arguments(signature, args, kwargs, slots)) return nullptr;
    StreamObject* object = as_stream(self);
    if (object == nullptr) return nullptr;
    double timeout_secs = 0;
    if (!name_argument(to_f64(slots[0], timeout_secs), "timeout_secs")) return nullptr;

    // The lambda captures a copy of the shared pointer, so the worker holds its own share. The
    // stream therefore outlives the call even if the Python object is deallocated meanwhile.
    auto outcome = run_on_worker<std::optional<std::string>>(
        [stream = object->stream, timeout_secs] { return stream->recv(timeout_secs); });
    if (outcome.panicked()) {
      raise(builtins().runtime_error, "Thread panicked");
      return nullptr;
    }
    // An empty optional means the timeout passed without a quote. None is borrowed and then
    // released, which hands the caller the new reference a method must return.
    if (!outcome.value->has_value()) return PyRef::borrow(builtins().none).release();
    const std::string& text = **outcome.value;
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  });
}

// This check runs on the calling thread, not on the worker.
PyObject* stream_is_connected(PyObject* self, PyObject*) noexcept {
  return guarded([&]() -> PyObject* {
    StreamObject* object = as_stream(self);
    if (object == nullptr) return nullptr;
    return PyBool_FromLong(object->stream->is_connected() ? 1 : 0);
  });
}

PyObject* stream_close(PyObject* self, PyObject*) noexcept {
  return guarded([&]() -> PyObject* {
    StreamObject* object = as_stream(self);
    if (object == nullptr) return nullptr;
    // The call happens on the calling thread. The shared pointer stays in the object afterwards,
    // so later calls still reach the closed stream.
    object->stream->close();
    return PyRef::borrow(builtins().none).release();
  });
}

// ---- Class objects ---------------------------------------------------------

struct ClassSpec {
  // PyType_FromSpec takes the part before the last dot as `__module__`, so these classes report
  // "builtins".
  const char* qualified_name;
  const char* doc;  // null: no docstring slot
  int basic_size;
  void (*dealloc)(PyObject*) noexcept;
  newfunc constructor;
  // A null table here or in `getset` leaves that slot out of the built type. A non-null table must
  // have static storage, because the type keeps pointing to it.
  PyMethodDef* methods;
  PyGetSetDef* getset;
};

// The array is indexed by the numeric ClassId, so its entries must stay in enum order: config,
// client, json_value, quote_stream. A docstring head of the form "Name(args)\n--\n\n" becomes the
// text signature.
const ClassSpec& spec_of(ClassId id) {
  static const std::array<ClassSpec, class_count> specs{{
      {"builtins.PyZephConfig",
       "PyZephConfig(base_url, node_url=None, api_key=None, timeout=30.0, max_retries=3, cache_ttl=300)\n--\n\n",
       sizeof(ConfigObject), config_dealloc, config_new, nullptr, nullptr},
      {"builtins.PyZephClient", "PyZephClient(config)\n--\n\n", sizeof(ClientObject), client_dealloc, client_new,
       client_methods(), nullptr},
      {"builtins.PyJsonValue", nullptr, sizeof(JsonValueObject), json_dealloc, no_constructor, nullptr, json_getset},
      {"builtins.PyQuoteStream", "Real-time quote stream for receiving WebSocket updates", sizeof(StreamObject),
       stream_dealloc, no_constructor, stream_methods, nullptr},
  }};
  return specs[static_cast<std::size_t>(id)];
}

// Holds one class object per ClassId for the rest of the process. An entry stays null until a
// build succeeds, so a failed build is retried on the next request.
std::array<PyObject*, class_count> built{};

PyObject* build_class(ClassId id) {
  // Builtins are loaded first because the base type comes from them.
  if (!load_builtins()) return nullptr;
  const ClassSpec& layout = spec_of(id);
  std::vector<PyType_Slot> slots;
  slots.push_back({Py_tp_base, builtins().object_type});
  if (layout.doc != nullptr) slots.push_back({Py_tp_doc, const_cast<char*>(layout.doc)});
  if (layout.methods != nullptr) slots.push_back({Py_tp_methods, layout.methods});
  if (layout.getset != nullptr) slots.push_back({Py_tp_getset, layout.getset});
  // tp_new is always set, even for no_constructor, so object's allocator is never inherited.
  slots.push_back({Py_tp_new, reinterpret_cast<void*>(layout.constructor)});
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(layout.dealloc)});
  slots.push_back({0, nullptr});
  // The item size is 0, and the flags omit GC and BASETYPE, so Python code cannot subclass these
  // types.
  PyType_Spec type_spec{layout.qualified_name, layout.basic_size, 0, Py_TPFLAGS_DEFAULT, slots.data()};
  return PyType_FromSpec(&type_spec);
}

}  // namespace

PyMethodDef stream_methods[] = {
    {"recv", entry(stream_recv), METH_VARARGS | METH_KEYWORDS,
     "recv($self, timeout_secs)\n--\n\nReceive the next quote update (blocking with timeout)\n"
     "Returns None if timeout expires without receiving a quote"},
    {"is_connected", entry(stream_is_connected), METH_NOARGS,
     "is_connected($self)\n--\n\nCheck if the stream is still connected"},
    {"close", entry(stream_close), METH_NOARGS, "close($self)\n--\n\nClose the stream and clean up resources"},
    {nullptr, nullptr, 0, nullptr},
};

// The names carry no "builtins." prefix. "?" is returned only for a value outside the four
// enumerators.
const char* class_name(ClassId id) noexcept {
  switch (id) {
    case ClassId::config:
      return "PyZephConfig";
    case ClassId::client:
      return "PyZephClient";
    case ClassId::json_value:
      return "PyJsonValue";
    case ClassId::quote_stream:
      return "PyQuoteStream";
  }
  return "?";
}

PyObject* class_object(ClassId id) {
  PyObject*& slot = built[static_cast<std::size_t>(id)];
  // Building happens on first need. The pointer is returned borrowed, and the cache keeps the
  // reference PyType_FromSpec gave.
  if (slot == nullptr) slot = build_class(id);
  return slot;
}

PyObject* require_class(ClassId id) {
  if (PyObject* type = class_object(id)) return type;
  // The interpreter's own reason goes into the fault's message; the library
  // writes nothing to the standard streams.
  std::string reason;
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  // PyErr_Fetch hands over up to three new references and clears the error. Stealing them releases
  // each one on every path, including the throw below.
  PyErr_Fetch(&type, &value, &traceback);
  PyRef owned_type = PyRef::steal(type);
  PyRef owned_value = PyRef::steal(value);
  PyRef owned_traceback = PyRef::steal(traceback);
  if (owned_value) {
    PyRef text = PyRef::steal(PyObject_Str(owned_value.get()));
    Py_ssize_t size = 0;
    // Either str() or the UTF-8 conversion can fail in turn; then `reason` stays empty.
    const char* data = text ? PyUnicode_AsUTF8AndSize(text.get(), &size) : nullptr;
    if (data != nullptr) reason.assign(data, static_cast<std::size_t>(size));
  }
  // Clears any error raised while reading the reason, so no Python error is left pending when the
  // C++ exception leaves.
  PyErr_Clear();
  std::string message = std::string("failed to create type object for ") + class_name(id);
  // Example: "failed to create type object for PyQuoteStream (reason)". With no reason, the
  // parentheses are omitted.
  if (!reason.empty()) message += " (" + reason + ")";
  throw ffi::InternalFault(message);
}

bool is_instance(PyObject* object, ClassId id) {
  // The cache is read without building, so before a class has been built this answers false.
  PyObject* type = built[static_cast<std::size_t>(id)];
  return type != nullptr && PyType_IsSubtype(Py_TYPE(object), reinterpret_cast<PyTypeObject*>(type)) != 0;
}

PyObject* wrap_stream(std::shared_ptr<ffi::QuoteStream> stream) {
  // Unlike the constructors, this may throw ffi::InternalFault when the class cannot be built.
  auto* type = reinterpret_cast<PyTypeObject*>(require_class(ClassId::quote_stream));
  StreamObject* object = allocate<StreamObject>(type);
  if (object == nullptr) return nullptr;  // `stream` is released on return
  // Placement-new is needed because tp_alloc returned raw memory; stream_dealloc later runs the
  // matching destructor.
  new (&object->stream) std::shared_ptr<ffi::QuoteStream>(std::move(stream));
  return reinterpret_cast<PyObject*>(object);
}

// Every argument is converted before any allocation, so a bad argument creates no object.
// Conversion goes in parameter order, so the first bad parameter is the one named.
PyObject* config_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&]() -> PyObject* {
    static const Signature signature{
        "PyZephConfig", "__new__", {"base_url", "node_url", "api_key", "timeout", "max_retries", "cache_ttl"}, 1};
    std::vector<PyObject*> slots;
    if (!bind_arguments(signature, args, kwargs, slots)) return nullptr;
    ffi::ZephConfig config;
    if (!name_argument(to_text(slots[0], config.base_url), "base_url")) return nullptr;
    if (!name_argument(to_optional_text(slots[1], config.node_url), "node_url")) return nullptr;
    if (!name_argument(to_optional_text(slots[2], config.api_key), "api_key")) return nullptr;
    // Each default is set before its conditional conversion, because a null slot keeps it.
    // Example: PyZephConfig("u", timeout=5) gives timeout 5.0, max_retries 3 and cache_ttl 300.
    config.timeout = 30.0;
    if (slots[3] != nullptr && !name_argument(to_f64(slots[3], config.timeout), "timeout")) return nullptr;
    config.max_retries = 3;
    if (slots[4] != nullptr && !name_argument(to_u32(slots[4], config.max_retries), "max_retries")) return nullptr;
    config.cache_ttl = 300;
    if (slots[5] != nullptr && !name_argument(to_u64(slots[5], config.cache_ttl), "cache_ttl")) return nullptr;

    ConfigObject* object = allocate<ConfigObject>(type);
    if (object == nullptr) return nullptr;
    new (&object->config) ffi::ZephConfig(std::move(config));
    return reinterpret_cast<PyObject*>(object);
  });
}

PyObject* client_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&]() -> PyObject* {
    static const Signature signature{"PyZephClient", "__new__", {"config"}, 1};
    std::vector<PyObject*> slots;
    if (!bind_arguments(signature, args, kwargs, slots)) return nullptr;
    if (!is_instance(slots[0], ClassId::config)) {
      raise_cannot_convert(slots[0], class_name(ClassId::config));
      // Adds the parameter name to the conversion error raised just above.
      name_argument(false, "config");
      return nullptr;
    }
    // The client gets its own copy, so the Python config object stays usable and unchanged.
    ffi::ZephConfig copy = reinterpret_cast<ConfigObject*>(slots[0])->config;
    auto created = ffi::ZephClient::create(std::move(copy));
    if (!created) {
      // A failed create becomes RuntimeError with the error's debug text, and nothing is
      // allocated.
      raise(builtins().runtime_error, created.error().debug());
      return nullptr;
    }
    std::shared_ptr<ffi::ZephClient> client = std::move(created).value();
    ClientObject* object = allocate<ClientObject>(type);
    if (object == nullptr) return nullptr;  // `client` (and its runtime) released on return
    new (&object->client) std::shared_ptr<ffi::ZephClient>(std::move(client));
    return reinterpret_cast<PyObject*>(object);
  });
}

}  // namespace zephlar::python
