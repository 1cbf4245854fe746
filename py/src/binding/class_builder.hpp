#pragma once
// ClassBuilder<V>: the member table of one class, collected once and kept for
// the life of the process (the type object points into it). Included by
// classes.hpp; use it through class_type<V>(configure).

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace sarvek_py::binding {

template <ClassValue V>
class ClassBuilder final {
 public:
  ClassBuilder() : qualified_name_("sarvek_py." + std::string(V::class_name)) {}
  ClassBuilder(const ClassBuilder&) = delete;
  ClassBuilder& operator=(const ClassBuilder&) = delete;

  // The documentation of a class without a constructor (no text signature).
  void doc(std::string_view text) { doc_ = std::string(text); }

  // A constructor from a "V.__new__()" signature; Fn(converted...) returns V,
  // Outcome<V> or Result<V>. The class docstring becomes
  // "V(sig)\n--\n\n" + the signature's documentation.
  template <const auto& Sig, auto Fn>
  void constructor() {
    new_ = reinterpret_cast<void*>(&detail::new_entry<Sig, Fn>);
    doc_ = Sig.view().docstring();
  }

  // A method from a "V.name()" signature; Fn(const V&, converted...). With no
  // parameters it is METH_NOARGS and the interpreter refuses any argument.
  template <const auto& Sig, auto Fn>
  void method() {
    const SignatureView view = Sig.view();
    PyMethodDef def{};
    def.ml_name = keep(std::string(view.short_name()));
    def.ml_doc = keep(view.docstring());
    if constexpr (std::remove_cvref_t<decltype(Sig)>::size() == 0) {
      def.ml_meth = &detail::noargs_method_entry<Sig, Fn>;
      def.ml_flags = METH_NOARGS;
    } else {
      def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&detail::method_entry<Sig, Fn>));
      def.ml_flags = METH_VARARGS | METH_KEYWORDS;
    }
    methods_.push_back(def);
  }

  // A read-only property: Fn(const V&) returns any result type.
  template <auto Fn>
  void property(std::string_view name, std::string_view doc) {
    PyGetSetDef def{};
    def.name = keep(std::string(name));
    def.get = &detail::getter_entry<Fn>;
    def.doc = keep(std::string(doc));
    getters_.push_back(def);
  }

  // __repr__: Fn(const V&) returns a string.
  template <auto Fn>
  void repr() {
    repr_ = reinterpret_cast<void*>(&detail::repr_entry<Fn>);
  }

  // Creates the type object (a new reference) from what was collected.
  PyRef create_type() {
    if (!finalized_) finalize();
    return PyRef::steal(PyType_FromSpec(&spec_));
  }

 private:
  void finalize() {
    finalized_ = true;
    methods_.push_back(PyMethodDef{});  // sentinels
    getters_.push_back(PyGetSetDef{});
    slots_.push_back({Py_tp_dealloc, reinterpret_cast<void*>(&detail::dealloc<V>)});
    slots_.push_back({Py_tp_new, new_ != nullptr ? new_ : reinterpret_cast<void*>(&detail::no_constructor<V>)});
    if (!doc_.empty()) slots_.push_back({Py_tp_doc, const_cast<char*>(doc_.c_str())});
    if (methods_.size() > 1) slots_.push_back({Py_tp_methods, methods_.data()});
    if (getters_.size() > 1) slots_.push_back({Py_tp_getset, getters_.data()});
    if (repr_ != nullptr) slots_.push_back({Py_tp_repr, repr_});
    slots_.push_back({0, nullptr});
    spec_.name = qualified_name_.c_str();
    spec_.basicsize = static_cast<int>(sizeof(Instance<V>));
    spec_.itemsize = 0;
    spec_.flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
    spec_.slots = slots_.data();
  }

  const char* keep(std::string text) { return texts_.emplace_back(std::move(text)).c_str(); }

  std::string qualified_name_;  // the type keeps pointing at it
  std::string doc_;
  std::deque<std::string> texts_;  // stable addresses for names and docs
  std::vector<PyMethodDef> methods_;
  std::vector<PyGetSetDef> getters_;
  std::vector<PyType_Slot> slots_;
  void* new_ = nullptr;
  void* repr_ = nullptr;
  PyType_Spec spec_{};
  bool finalized_ = false;
};

template <ClassValue V, class Configure>
PyObject* class_type(Configure configure) {
  if (ClassCell<V>::type != nullptr) return ClassCell<V>::type;
  // The builder lives as long as the process: the type points into it.
  static ClassBuilder<V>* builder = [&] {
    static ClassBuilder<V> storage;
    configure(storage);
    return &storage;
  }();
  PyRef type = builder->create_type();
  if (!type) return nullptr;
  // First stored wins; a type built concurrently is dropped with `type`.
  if (ClassCell<V>::type == nullptr) ClassCell<V>::type = type.release();
  return ClassCell<V>::type;
}

}  // namespace sarvek_py::binding
