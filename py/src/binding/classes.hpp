#pragma once
// The module's classes: heap types that each hold one C++ value.
//
// A class is defined by its value type V, which names the class:
//
//   struct LossValue {
//     static constexpr std::string_view class_name = "Loss";
//     // static constexpr bool thread_bound = true;   // only RegressionFit
//     dispatch::AnyLoss loss;
//     std::string repr_text;
//     std::string name;
//   };
//
// and by one accessor that builds its type the first time it is asked for:
//
//   PyObject* loss_type() {
//     return class_type<LossValue>([](ClassBuilder<LossValue>& c) {
//       c.doc(kLossDoc);                        // or c.constructor<kNew, make_loss>();
//       c.method<kRho, loss_rho>();              // double loss_rho(const LossValue&, double r)
//       c.property<loss_tuning>("tuning", kTuningDoc);
//       c.repr<loss_repr>();                     // std::string loss_repr(const LossValue&)
//     });
//   }
//
// Every type: module "sarvek_py", name "sarvek_py.<class_name>", base object
// only, not subclassable (no Py_TPFLAGS_BASETYPE), no __dict__ and no weak
// references (so assigning any attribute on an instance fails with the
// interpreter's AttributeError), and immutable (Py_TPFLAGS_IMMUTABLETYPE, so
// assigning a class attribute fails with TypeError). A class without a
// constructor raises TypeError "No constructor defined for {__name__}" when
// called.
//
// Instances hold V by value, placement-constructed in the object and
// destroyed in tp_dealloc. Bodies receive it as `const V&`; a body returns a V
// (or Outcome<V> / Result<V>) to make a new instance of V's class.
//
// A thread-bound class (V::thread_bound == true) records the creating thread;
// any use from another thread is a fatal internal failure naming both thread
// ids, and a release on another thread abandons the value (never destroys it)
// and reports a RuntimeError to sys.unraisablehook.

#include <cstddef>
#include <deque>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "binding/convert.hpp"
#include "binding/entry.hpp"
#include "binding/ref.hpp"
#include "binding/signature.hpp"
#include "binding/thread_bound.hpp"

namespace sarvek_py::binding {

// The Python object layout of every class: the header, the creating thread
// (tested only for thread-bound classes), then the value.
template <class V>
struct Instance {
  PyObject ob_base;
  ThreadId owner_thread;
  alignas(V) unsigned char storage[sizeof(V)];

  V& value() { return *std::launder(reinterpret_cast<V*>(storage)); }
};

template <class V>
constexpr bool is_thread_bound() {
  if constexpr (requires { V::thread_bound; }) {
    return V::thread_bound;
  } else {
    return false;
  }
}

// The process-wide type object of V's class: filled once, never released.
template <ClassValue V>
struct ClassCell {
  static inline PyObject* type = nullptr;
};

// V's type, or null if the class has not been built yet (then no instance of
// it can exist either).
template <ClassValue V>
PyObject* built_type() {
  return ClassCell<V>::type;
}

// The value held by `object` if it is an instance of V's class, else null.
// For a thread-bound class the thread is checked first (fatal on a mismatch).
template <ClassValue V>
const V* value_of(PyObject* object) {
  PyObject* type = ClassCell<V>::type;
  if (type == nullptr || object == nullptr ||
      !PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(type))) {
    return nullptr;
  }
  auto* instance = reinterpret_cast<Instance<V>*>(object);
  if constexpr (is_thread_bound<V>()) check_thread(V::class_name, instance->owner_thread);
  return &instance->value();
}

template <ClassValue V>
struct Converter<const V*> {
  static Outcome<const V*> convert(PyObject* o) {
    const V* value = value_of<V>(o);
    if (value == nullptr) return conversion_error(o, V::class_name);
    return value;
  }
  static Outcome<const V*> absent(const char* d) { no_default(d ? d : ""); }
};

// A new instance of V's class holding `value` (moved in), created on the
// current thread. A class that is not built yet is a fatal internal failure.
template <class V>
PyRef make_instance(V value) {
  static_assert(ClassValue<V>, "make_instance needs a class value (static class_name)");
  static_assert(std::is_nothrow_move_constructible_v<V>, "class values must move without throwing");
  PyObject* type = ClassCell<V>::type;
  if (type == nullptr) morlith_core::fatal(std::string("class used before registration: ") + std::string(V::class_name));
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(reinterpret_cast<PyTypeObject*>(type), Py_tp_alloc));
  PyRef object = checked_result(alloc(reinterpret_cast<PyTypeObject*>(type), 0), "an instance");
  auto* instance = reinterpret_cast<Instance<V>*>(object.get());
  instance->owner_thread = current_thread();
  ::new (static_cast<void*>(instance->storage)) V(std::move(value));
  return object;
}

namespace detail {

template <class V>
void dealloc(PyObject* self) {
  auto* instance = reinterpret_cast<Instance<V>*>(self);
  PyTypeObject* type = Py_TYPE(self);
  if constexpr (is_thread_bound<V>()) {
    if (released_on_owner_thread(V::class_name, instance->owner_thread, reinterpret_cast<PyObject*>(type))) {
      instance->value().~V();
    }
    // else: the value is abandoned on purpose; it may only die on its own thread.
  } else {
    instance->value().~V();
  }
  auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_slot(self);
  Py_DECREF(type);
}

template <class V>
PyObject* no_constructor(PyTypeObject*, PyObject*, PyObject*) {
  return guard([]() -> PyRef {
    const std::string message = std::string("No constructor defined for ") + std::string(V::class_name);
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return PyRef();
  });
}

template <class V>
const V& self_value(PyObject* self) {
  auto* instance = reinterpret_cast<Instance<V>*>(self);
  if constexpr (is_thread_bound<V>()) check_thread(V::class_name, instance->owner_thread);
  return instance->value();
}

template <class F>
struct self_type;
template <class R, class S, class... A>
struct self_type<R (*)(S, A...)> {
  using type = std::remove_cvref_t<S>;
};

// The receiver is read (and a thread-bound one checked) before binding.
template <const auto& Sig, auto Fn>
PyObject* method_entry(PyObject* self, PyObject* args, PyObject* kwargs) {
  using V = typename self_type<decltype(Fn)>::type;
  return guard([&]() -> PyRef {
    const V& value = self_value<V>(self);
    return PyRef::steal(call(Sig, args, kwargs, Fn, value));
  });
}

template <const auto& Sig, auto Fn>
PyObject* noargs_method_entry(PyObject* self, PyObject*) {
  using V = typename self_type<decltype(Fn)>::type;
  return guard([&] { return Fn(self_value<V>(self)); });
}

template <auto Fn>
PyObject* getter_entry(PyObject* self, void*) {
  using V = typename self_type<decltype(Fn)>::type;
  return guard([&] { return Fn(self_value<V>(self)); });
}

template <auto Fn>
PyObject* repr_entry(PyObject* self) {
  using V = typename self_type<decltype(Fn)>::type;
  return guard([&] { return Fn(self_value<V>(self)); });
}

// A constructor: bind and convert, build the value, then the instance.
template <const auto& Sig, auto Fn>
PyObject* new_entry(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return call(Sig, args, kwargs, Fn);
}

}  // namespace detail

template <ClassValue V>
class ClassBuilder;

// Builds V's type on the first call (running `configure` on a builder), then
// returns the same type object every time: a borrowed, process-wide
// reference. Null with an exception set if the interpreter refuses the type.
template <ClassValue V, class Configure>
PyObject* class_type(Configure configure);

}  // namespace sarvek_py::binding

#include "binding/class_builder.hpp"
