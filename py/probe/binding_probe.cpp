// _sarvek_binding_probe: a development-only extension module that exercises
// every kind of parameter, result, class and failure path of the binding
// layer, so that the layer is tested on its own, before and beside the
// public module. It is built only by a plain CMake build
// (SARVEK_BUILD_BINDING_PROBE) and is never installed.

#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <Eigen/Core>

#include "binding/classes.hpp"
#include "binding/module_registry.hpp"
#include "error.hpp"
#include "morlith_core/fatal.hpp"
#include "morlith_core/number_text.hpp"

namespace {

using namespace sarvek_py::binding;
using morlith_core::RobustError;

// --- a class without constructor ----------------------------------------

struct ThingValue {
  // Thing has no constructor registered in thing_type, so Python gets Thing objects only through
  // make_thing.
  static constexpr std::string_view class_name = "Thing";
  double x;
};

// kScaled declares one required positional "factor"; kDouble has no parameter list, so any
// argument other than self is rejected.
constexpr Signature kScaled{"Thing.scaled()", {arg("factor")}, "``x * factor``."};
constexpr Signature kDouble{"Thing.doubled()", "``2 x``."};

double scaled(const ThingValue& self, double factor) { return self.x * factor; }
double doubled(const ThingValue& self) { return 2.0 * self.x; }
double thing_x(const ThingValue& self) { return self.x; }
// The text is built around morlith_core::format_float, so the repr shows the number in that
// library's formatting.
std::string thing_repr(const ThingValue& self) { return "Thing(x=" + morlith_core::format_float(self.x) + ")"; }

// build wraps this pointer with PyRef::borrow, so the caller treats it as a reference it does not
// own.
PyObject* thing_type() {
  return class_type<ThingValue>([](ClassBuilder<ThingValue>& c) {
    c.doc("A probe value.");
    c.method<kScaled, scaled>();
    c.method<kDouble, doubled>();
    c.property<thing_x>("x", "The held number.");
    c.repr<thing_repr>();
  });
}

// --- a class with a constructor, taking an object of another class ------

struct BoxValue {
  static constexpr std::string_view class_name = "Box";
  double content;
  std::uint64_t n;
};

// "thing" may be omitted or None, while "n" is keyword-only with default 3. This covers a
// constructor that mixes an optional object with a keyword-only count.
constexpr Signature kBoxNew{"Box.__new__()", {arg("thing", "None"), kwonly("n", "3")}, "A box around a Thing."};

BoxValue make_box(std::optional<const ThingValue*> thing, std::uint64_t n) {
  // An empty optional gives content -1.0; otherwise the Thing's x is copied. Example: a Thing with
  // x 2.0 and n=5 gives contents (2.0, 5).
  return BoxValue{thing ? (*thing)->x : -1.0, n};
}
// The property returns a tuple, so tuple results are also tested through attribute access.
std::tuple<double, std::uint64_t> box_contents(const BoxValue& self) { return {self.content, self.n}; }

PyObject* box_type() {
  return class_type<BoxValue>([](ClassBuilder<BoxValue>& c) {
    c.constructor<kBoxNew, make_box>();
    c.property<box_contents>("contents", "(content, n)");
  });
}

// --- a thread-bound class -------------------------------------------------

struct BoundValue {
  static constexpr std::string_view class_name = "Bound";
  // Marks Bound for the binding layer's thread-bound handling, so this class exercises that path.
  static constexpr bool thread_bound = true;
  std::vector<double> values;
};

constexpr Signature kBoundSum{"Bound.total()", "The sum."};

double bound_total(const BoundValue& self) {
  double total = 0.0;
  // Plain left-to-right sum; for values [1, 2, 3] it returns 6.0, and for an empty list 0.0.
  for (const double v : self.values) total += v;
  return total;
}
std::vector<double> bound_values(const BoundValue& self) { return self.values; }

PyObject* bound_type() {
  return class_type<BoundValue>([](ClassBuilder<BoundValue>& c) {
    c.doc("A value bound to its thread.");
    c.method<kBoundSum, bound_total>();
    c.property<bound_values>("values", "The values.");
  });
}

// --- functions ------------------------------------------------------------

constexpr Signature kFloats{"floats()", {arg("a"), arg("b", "2.5"), kwonly("c", "1e-8")}, "Three floats."};
// Echoes its inputs so that defaults can be observed: floats(1) should return (1, 2.5, 1e-8), and
// c is accepted only by keyword.
std::tuple<double, double, double> floats(double a, double b, double c) { return {a, b, c}; }

constexpr Signature kCounts{"counts()", {arg("n"), arg("seed", "None")}, "A count and a seed."};
std::tuple<std::uint64_t, std::optional<double>> counts(std::uint64_t n, std::optional<std::uint64_t> seed) {
  // The seed is returned as a float. Example: n 4 and seed 7 give (4, 7.0); with no seed the
  // second element stays empty.
  return {n, seed ? std::optional<double>(static_cast<double>(*seed)) : std::nullopt};
}

constexpr Signature kFlag{"flag()", {arg("reweight", "True")}, "A flag."};
bool flag(bool reweight) { return reweight; }

constexpr Signature kSequence{"sequence()", {arg("data")}, "A number sequence."};
std::vector<double> sequence(std::vector<double> data) { return data; }

constexpr Signature kVector{"vector()", {arg("y")}, "A 1-D array, copied."};
// Taken and returned by value, so the array is converted in and a new one converted out.
Eigen::VectorXd vector(Eigen::VectorXd y) { return y; }

constexpr Signature kMatrix{"matrix()", {arg("x")}, "A 2-D array, copied (column-major)."};
Eigen::MatrixXd matrix(Eigen::MatrixXd x) { return x; }

// The float converts after the array, so its __float__ runs while the array is
// read-borrowed.
constexpr Signature kMatrixThenFloat{"matrix_then_float()", {arg("x"), arg("a")}, "An array, then a float."};
// x is moved into the tuple, which saves one more copy of the matrix.
std::tuple<Eigen::MatrixXd, double> matrix_then_float(Eigen::MatrixXd x, double a) { return {std::move(x), a}; }

constexpr Signature kRowMajor{"row_major()", {arg("x")}, "A 2-D array returned row-major."};
// Assigning the column-major argument to a row-major Eigen type reorders the storage, so to_python
// receives row-major data.
Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> row_major(Eigen::MatrixXd x) { return x; }

constexpr Signature kEveryOther{"every_other_row()", {arg("x")}, "A strided block: copied row-major."};
PyRef every_other_row(Eigen::MatrixXd x) {
  // A view over rows 0, 2, 4, … of x. The inner stride of 2 steps down each column and the outer
  // stride of x.rows() steps between columns. For a 5×2 x this gives 3 rows (0, 2, 4); for 4 rows,
  // 2 rows (0, 2).
  const Eigen::Map<const Eigen::MatrixXd, 0, Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>> view(
      x.data(), (x.rows() + 1) / 2, x.cols(), Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>(x.rows(), 2));
  // The view points into x, which ends at return, so to_python must produce its result from the
  // view before then.
  return to_python(view);
}

constexpr Signature kThree{"three()", {arg("x"), arg("loc"), arg("scatter")}, "Three required."};
// Three required names exercise the comma list in the missing-argument message, and two() the "'x'
// and 'y'" form.
double three(double x, double loc, double scatter) { return x + loc + scatter; }

constexpr Signature kTwo{"two()", {arg("x"), arg("y")}, "Two required."};
double two(double x, double y) { return x + y; }

constexpr Signature kObject{"object()", {arg("thing")}, "An object of the Thing class."};
// Requires an object of the Thing class and reads it through a const reference.
double object(const ThingValue& thing) { return thing.x; }

constexpr Signature kLoose{"loose()", {arg("obj", "None")}, "Any object, unconverted."};
// Object is passed unconverted; the result is only its bool conversion.
bool loose(Object obj) { return static_cast<bool>(obj); }

constexpr Signature kMakeThing{"make_thing()", {arg("x")}, "A new Thing."};
ThingValue make_thing(double x) { return ThingValue{x}; }

constexpr Signature kMakeBound{"make_bound()", {arg("data")}, "A new Bound."};
BoundValue make_bound(std::vector<double> data) { return BoundValue{std::move(data)}; }

constexpr Signature kLists{"lists()", "A list of ints, a list of bools and an optional None."};
std::tuple<std::vector<std::uint64_t>, std::vector<bool>, std::optional<double>, std::string> lists() {
  // Covers integer and bool lists, an empty optional and a string in one tuple result.
  return {{0, 2, 5}, {true, false}, std::nullopt, "text"};
}

constexpr Signature kNothing{"nothing()", "No arguments."};
double nothing() { return 1.0; }

constexpr Signature kRobust{"robust()", {arg("k")}, "Fails with InvalidTuning(k) unless k > 0."};
morlith_core::Result<double> robust(double k) {
  // Written as !(k > 0.0) so that NaN also fails: k 0 or NaN gives invalid_tuning(k), while k 0.5
  // returns 0.5.
  if (!(k > 0.0)) return RobustError::invalid_tuning(k);
  return k;
}

constexpr Signature kFatal{"fatal()", {arg("message")}, "A broken invariant."};
double fatal(std::vector<double> message) {
  // An empty list throws FatalError directly, and any other list goes through morlith_core::fatal,
  // so both routes reach the binding layer.
  if (message.empty()) throw morlith_core::FatalError("");
  morlith_core::fatal("probe invariant broken");
}

constexpr Signature kNoMemory{"no_memory()", "std::bad_alloc."};
// Throws std::bad_alloc directly instead of allocating, to test how that exception is turned into
// a Python error.
double no_memory() { throw std::bad_alloc(); }

constexpr Signature kResultFails{"result_fails()", {arg("memory")},
                                  "A result object the interpreter fails to create: MemoryError if `memory`, "
                                  "else ValueError."};
PyRef result_fails(bool memory) {
  if (memory) {
    // The error is set first, so that checked_result below sees a null result with an exception
    // already pending, as after a failed object creation.
    PyErr_NoMemory();
  } else {
    PyErr_SetString(PyExc_ValueError, "no result");
  }
  return checked_result(nullptr, "a probe result");
}

constexpr Signature kNoRoom{"no_room()", "std::length_error (a container asked for more than it can hold)."};
// Throws std::length_error directly, without reserving anything.
double no_room() { throw std::length_error("vector::reserve"); }

PyRef add(PyObject* module, const char* name, PyRef value) {
  // An empty PyRef marks failure, so the && chain in build stops at the first value that could not
  // be made or registered.
  if (!value || !register_name(module, name, value.get())) return PyRef();
  return value;
}

// Zero state size and no method table: every attribute is added in build instead.
PyModuleDef g_definition = {PyModuleDef_HEAD_INIT, "_sarvek_binding_probe", "Binding-layer probe.", 0,
                            nullptr, nullptr, nullptr, nullptr, nullptr};

PyRef build() {
  // PyModule_Create2 returns a new reference, which steal takes over.
  PyRef module = PyRef::steal(PyModule_Create2(&g_definition, PYTHON_ABI_VERSION));
  if (!module) return module;
  PyObject* m = module.get();
  // && short-circuits, so the first failed add stops the rest; the Python error it left is the one
  // reported.
  const bool ok = add(m, "RobustError", PyRef::borrow(sarvek_py::robust_error_type())) &&
                  add(m, "Thing", PyRef::borrow(thing_type())) && add(m, "Box", PyRef::borrow(box_type())) &&
                  add(m, "Bound", PyRef::borrow(bound_type())) &&
                  add(m, "floats", make_function<kFloats, floats>(m)) &&
                  add(m, "counts", make_function<kCounts, counts>(m)) &&
                  add(m, "flag", make_function<kFlag, flag>(m)) &&
                  add(m, "sequence", make_function<kSequence, sequence>(m)) &&
                  add(m, "vector", make_function<kVector, vector>(m)) &&
                  add(m, "matrix", make_function<kMatrix, matrix>(m)) &&
                  add(m, "matrix_then_float", make_function<kMatrixThenFloat, matrix_then_float>(m)) &&
                  add(m, "row_major", make_function<kRowMajor, row_major>(m)) &&
                  add(m, "every_other_row", make_function<kEveryOther, every_other_row>(m)) &&
                  add(m, "three", make_function<kThree, three>(m)) && add(m, "two", make_function<kTwo, two>(m)) &&
                  add(m, "object", make_function<kObject, object>(m)) &&
                  add(m, "loose", make_function<kLoose, loose>(m)) &&
                  add(m, "make_thing", make_function<kMakeThing, make_thing>(m)) &&
                  add(m, "make_bound", make_function<kMakeBound, make_bound>(m)) &&
                  add(m, "lists", make_function<kLists, lists>(m)) &&
                  add(m, "nothing", make_function<kNothing, nothing>(m)) &&
                  add(m, "robust", make_function<kRobust, robust>(m)) &&
                  add(m, "fatal", make_function<kFatal, fatal>(m)) &&
                  add(m, "no_memory", make_function<kNoMemory, no_memory>(m)) &&
                  add(m, "no_room", make_function<kNoRoom, no_room>(m)) &&
                  add(m, "result_fails", make_function<kResultFails, result_fails>(m));
  // On failure the empty PyRef is returned and the module is released with the local reference.
  return ok ? module : PyRef();
}

}  // namespace

// The name after PyInit_ must match the module name in g_definition for the interpreter to find
// this entry point.
extern "C" PyMODINIT_FUNC PyInit__sarvek_binding_probe() {
  return guard([] { return build(); });
}
