// A callable of the module described once: its owner, its name, its
// docstring and its parameters. The binding Signature, the text signature at
// the head of the docstring, the PyMethodDef and the conversion of the bound
// arguments are all made from the description.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bindings/python/binder.hpp"
#include "bindings/python/python.hpp"

namespace zephlar::python {

// Casts an entry to the generic C function type the method tables hold.
template <class F>
PyCFunction entry(F function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// Appends to a buffer, or only counts without one, so that one pass sizes a
// text and the next writes it, both at compile time.
class TextWriter {
 public:
  constexpr explicit TextWriter(char* out = nullptr) noexcept : out_(out) {}
  constexpr void append(std::string_view text) noexcept {
    for (const char c : text) put(c);
  }
  template <std::integral T>
  constexpr void append(T value) noexcept {
    unsigned long long magnitude = static_cast<unsigned long long>(value);
    if constexpr (std::is_signed_v<T>) {
      if (value < 0) {
        put('-');
        magnitude = 0 - magnitude;
      }
    }
    unsigned long long scale = 1;
    while (scale <= magnitude / 10) scale *= 10;
    for (; scale > 0; scale /= 10) put(static_cast<char>('0' + magnitude / scale % 10));
  }
  // A whole number, as the interpreter writes it ("30.0"); any other value
  // stops the compilation.
  constexpr void append(double value) {
    const auto whole = static_cast<std::int64_t>(value);
    if (static_cast<double>(whole) != value) throw "only whole numbers are written";
    append(whole);
    append(".0");
  }
  constexpr std::size_t size() const noexcept { return size_; }

 private:
  constexpr void put(char c) noexcept {
    if (out_ != nullptr) out_[size_] = c;
    ++size_;
  }
  char* out_;
  std::size_t size_ = 0;
};

// ---- Parameters ------------------------------------------------------------
//
// A parameter has its name; whether it may be left out, and then the default
// the text signature shows (write_default); and the value its argument is
// converted to, starting from `initial()`, which a left-out argument keeps.

// A parameter that must be given.
template <class T, bool (*to_value)(PyObject*, T&)>
struct Required {
  std::string_view name;
  static constexpr bool required = true;
  static T initial() { return T{}; }
  static bool convert(PyObject* object, T& out) { return to_value(object, out); }
};

// A parameter whose default is None: left out and None both give no value.
template <class T, bool (*to_value)(PyObject*, std::optional<T>&)>
struct NoneByDefault {
  std::string_view name;
  static constexpr bool required = false;
  static constexpr void write_default(TextWriter& out) noexcept { out.append("None"); }
  static std::optional<T> initial() { return std::nullopt; }
  static bool convert(PyObject* object, std::optional<T>& out) { return to_value(object, out); }
};

// A parameter that is `fallback` when left out.
template <class T, bool (*to_value)(PyObject*, T&)>
struct WithDefault {
  std::string_view name;
  T fallback;
  static constexpr bool required = false;
  constexpr void write_default(TextWriter& out) const { out.append(fallback); }
  T initial() const { return fallback; }
  static bool convert(PyObject* object, T& out) { return object == nullptr || to_value(object, out); }
};

using Text = Required<std::string, to_text>;
using OptionalText = NoneByDefault<std::string, to_optional_text>;

// ---- Callables -------------------------------------------------------------

template <class... Parameters>
struct Callable {
  constexpr Callable(const char* owner, const char* name, const char* doc, Parameters... parameters)
      : owner(owner), name(name), doc(doc), parameters(parameters...) {}

  const char* owner;  // the class; empty for a module function
  const char* name;   // "__new__" for a constructor
  const char* doc;    // the docstring after the text signature
  std::tuple<Parameters...> parameters;
};

template <const auto& callable>
constexpr std::size_t parameter_count = std::tuple_size_v<std::remove_cvref_t<decltype(callable.parameters)>>;

// The number of leading parameters that may not be left out.
template <class C>
constexpr std::size_t required_count(const C& callable) noexcept {
  return std::apply(
      [](const auto&... parameters) {
        std::size_t count = 0;
        bool leading = true;
        ((leading = leading && parameters.required, count += leading ? 1 : 0), ...);
        return count;
      },
      callable.parameters);
}

template <class Parameter>
constexpr void write_parameter(const Parameter& parameter, std::string_view separator, TextWriter& out) {
  out.append(separator);
  out.append(parameter.name);
  if constexpr (!Parameter::required) {
    out.append("=");
    parameter.write_default(out);
  }
}

// "name($self, a, b=None)\n--\n\n" for a method, "Owner(a, b=None)..." for a
// constructor and "name(a, b=None)..." for a module function, then the
// docstring: the interpreter takes the head as the text signature.
template <class C>
constexpr void write_doc(const C& callable, TextWriter& out) {
  const bool constructor = std::string_view(callable.name) == "__new__";
  const bool method = !constructor && !std::string_view(callable.owner).empty();
  out.append(constructor ? callable.owner : callable.name);
  out.append(method ? "($self" : "(");
  std::string_view separator = method ? ", " : "";
  std::apply([&](const auto&... parameters) { ((write_parameter(parameters, separator, out), separator = ", "), ...); },
             callable.parameters);
  out.append(")\n--\n\n");
  out.append(callable.doc);
}

// The docstring, made at compile time.
template <const auto& callable>
inline constexpr auto doc_text = [] {
  constexpr std::size_t size = [] {
    TextWriter counter;
    write_doc(callable, counter);
    return counter.size();
  }();
  std::array<char, size + 1> text{};
  TextWriter writer(text.data());
  write_doc(callable, writer);
  return text;
}();

// The signature the arguments are bound to.
template <const auto& callable>
const Signature& signature_of() {
  static const Signature signature = std::apply(
      [](const auto&... parameters) {
        return Signature{callable.owner, callable.name, {parameters.name...}, required_count(callable)};
      },
      callable.parameters);
  return signature;
}

template <class Parameters>
struct ValuesOf;
template <class... Parameters>
struct ValuesOf<std::tuple<Parameters...>> {
  using type = std::tuple<decltype(std::declval<const Parameters&>().initial())...>;
};

// The values the arguments are converted to, one per parameter.
template <class C>
using ArgumentValues = typename ValuesOf<decltype(C::parameters)>::type;

template <class C, std::size_t... K>
bool convert_each(const C& callable, const std::vector<PyObject*>& slots, ArgumentValues<C>& values,
                  std::index_sequence<K...>) {
  return (name_argument(std::get<K>(callable.parameters).convert(slots[K], std::get<K>(values)),
                        std::get<K>(callable.parameters).name) &&
          ...);
}

// Converts each bound argument in order (a TypeError naming the parameter);
// nothing, with the Python error set, at the first that fails.
template <class C>
std::optional<ArgumentValues<C>> convert_arguments(const C& callable, const std::vector<PyObject*>& slots) {
  auto values = std::apply([](const auto&... parameters) { return ArgumentValues<C>{parameters.initial()...}; },
                           callable.parameters);
  if (!convert_each(callable, slots, values, std::make_index_sequence<std::tuple_size_v<ArgumentValues<C>>>{})) {
    return std::nullopt;
  }
  return values;
}

// Binds the arguments to the callable's signature, then converts them.
template <const auto& callable>
std::optional<ArgumentValues<std::remove_cvref_t<decltype(callable)>>> bind_and_convert(PyObject* args,
                                                                                        PyObject* kwargs) {
  std::vector<PyObject*> slots;
  if (!bind_arguments(signature_of<callable>(), args, kwargs, slots)) return std::nullopt;
  return convert_arguments(callable, slots);
}

// The PyMethodDef of a described callable and its entry.
template <const auto& callable>
PyMethodDef method_def(PyCFunction function) noexcept {
  constexpr int flags = parameter_count<callable> == 0 ? METH_NOARGS : METH_VARARGS | METH_KEYWORDS;
  return {callable.name, function, flags, doc_text<callable>.data()};
}

}  // namespace zephlar::python
