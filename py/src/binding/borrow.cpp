#include "binding/borrow.hpp"

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <numeric>
#include <string>
#include <unordered_map>

#include "binding/numpy.hpp"
#include "morlith_core/fatal.hpp"

namespace sarvek_py::binding {

namespace {

// Version 1 of the shared table, laid out as every participant expects it.
// All functions run with the interpreter lock held. acquire: 0, or -1 when a
// conflicting write borrow exists; acquire_mut adds -2 for a read-only array.
struct SharedApi {
  std::uint64_t version;
  void* flags;
  int (*acquire)(void* flags, PyArrayObject* array);
  int (*acquire_mut)(void* flags, PyArrayObject* array);
  void (*release)(void* flags, PyArrayObject* array);
  void (*release_mut)(void* flags, PyArrayObject* array);
};

constexpr const char* kCapsuleName = "_RUST_NUMPY_BORROW_CHECKING_API";
constexpr unsigned kNumpy2FeatureVersion = 0x12;  // NPY_2_0_API_VERSION

// --- our implementation of the table, used when we are the first to need it.
// Borrows are grouped by the object that owns the memory; within a group, two
// borrows conflict when their address ranges overlap and their element grids
// can meet (the gcd of all strides divides the distance of the data pointers).

struct Key {
  std::uintptr_t start;  // [start, end): the bytes the array can reach
  std::uintptr_t end;
  std::uintptr_t data;
  npy_intp stride_gcd;
  auto operator<=>(const Key&) const = default;
};

using Counts = std::map<Key, long>;  // > 0: readers; -1: one writer
using Table = std::unordered_map<const void*, Counts>;

const void* owner_of(PyArrayObject* array) {
  while (true) {
    PyObject* base = PyArray_BASE(array);
    if (base == nullptr) return array;
    if (!PyArray_Check(base)) return base;
    array = reinterpret_cast<PyArrayObject*>(base);
  }
}

Key key_of(PyArrayObject* array) {
  const int nd = PyArray_NDIM(array);
  const auto data = reinterpret_cast<std::uintptr_t>(PyArray_DATA(array));
  const npy_intp* dims = PyArray_DIMS(array);
  const npy_intp* strides = PyArray_STRIDES(array);
  npy_intp low = 0;
  npy_intp high = 0;
  bool empty = false;
  for (int i = 0; i < nd; ++i) empty = empty || dims[i] == 0;
  if (!empty) {
    for (int i = 0; i < nd; ++i) {
      const npy_intp offset = (dims[i] - 1) * strides[i];
      (offset >= 0 ? high : low) += offset;
    }
    high += PyArray_ITEMSIZE(array);
  }
  npy_intp gcd = nd == 0 ? 1 : 0;
  for (int i = 0; i < nd; ++i) gcd = std::gcd(gcd, strides[i]);
  return Key{data + static_cast<std::uintptr_t>(low), data + static_cast<std::uintptr_t>(high), data, gcd};
}

bool conflict(const Key& a, const Key& b) {
  if (b.start >= a.end || a.start >= b.end) return false;
  const std::uintptr_t distance = a.data > b.data ? a.data - b.data : b.data - a.data;
  const auto gcd = static_cast<std::uintptr_t>(std::gcd(a.stride_gcd, b.stride_gcd));
  return gcd == 0 ? distance == 0 : distance % gcd == 0;
}

// Adds a borrow (+1 reader or the writer -1) unless a conflicting one exists.
int add_borrow(void* flags, PyArrayObject* array, bool write) noexcept {
  try {
    Counts& counts = (*static_cast<Table*>(flags))[owner_of(array)];
    const Key key = key_of(array);
    const auto same = counts.find(key);
    if (same != counts.end()) {
      if (write || same->second < 0) return -1;
      ++same->second;
      return 0;
    }
    for (const auto& [other, count] : counts) {
      if (conflict(key, other) && (write ? count != 0 : count < 0)) return -1;
    }
    counts.emplace(key, write ? -1 : 1);
    return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

void drop_borrow(void* flags, PyArrayObject* array, bool write) noexcept {
  auto& table = *static_cast<Table*>(flags);
  const auto group = table.find(owner_of(array));
  if (group == table.end()) return;
  const auto entry = group->second.find(key_of(array));
  if (entry == group->second.end()) return;
  if (!write && --entry->second > 0) return;
  group->second.erase(entry);
  if (group->second.empty()) table.erase(group);
}

int acquire(void* flags, PyArrayObject* array) { return add_borrow(flags, array, false); }
int acquire_mut(void* flags, PyArrayObject* array) {
  if ((PyArray_FLAGS(array) & NPY_ARRAY_WRITEABLE) == 0) return -2;
  return add_borrow(flags, array, true);
}
void release(void* flags, PyArrayObject* array) { drop_borrow(flags, array, false); }
void release_mut(void* flags, PyArrayObject* array) { drop_borrow(flags, array, true); }

void destroy_table(PyObject* capsule) {
  auto* api = static_cast<SharedApi*>(PyCapsule_GetPointer(capsule, kCapsuleName));
  if (api == nullptr) {
    PyErr_Clear();
    return;
  }
  std::unique_ptr<Table>(static_cast<Table*>(api->flags)).reset();
  std::unique_ptr<SharedApi>(api).reset();
}

// The capsule owns the struct and the table from here on (destroy_table).
PyRef new_table_capsule() {
  auto table = std::make_unique<Table>();
  auto api = std::make_unique<SharedApi>(SharedApi{1, table.get(), acquire, acquire_mut, release, release_mut});
  PyRef capsule = PyRef::steal(PyCapsule_New(api.get(), kCapsuleName, destroy_table));
  if (capsule) {
    [[maybe_unused]] Table* owned_table = table.release();
    [[maybe_unused]] SharedApi* owned_api = api.release();
  }
  return capsule;
}

[[noreturn]] void table_failure(const std::string& what) {
  PyErr_Clear();
  morlith_core::fatal("array borrow table: " + what);
}

// The table every participant uses; created and attached to NumPy's core
// module if nobody has done so yet. Its capsule is kept alive for good, since
// the pointer into it is cached.
const SharedApi* g_api = nullptr;

const SharedApi* shared_api() {
  if (g_api != nullptr) return g_api;
  if (!ensure_numpy()) table_failure("NumPy cannot be imported");
  const char* core = PyArray_GetNDArrayCFeatureVersion() >= kNumpy2FeatureVersion ? "numpy._core.multiarray"
                                                                                  : "numpy.core.multiarray";
  PyRef module = PyRef::steal(PyImport_ImportModule(core));
  if (!module) table_failure(std::string("cannot import ") + core);
  PyRef capsule = PyRef::steal(PyObject_GetAttrString(module.get(), kCapsuleName));
  if (!capsule) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) table_failure("cannot read the table");
    PyErr_Clear();
    capsule = new_table_capsule();
    if (!capsule || PyObject_SetAttrString(module.get(), kCapsuleName, capsule.get()) < 0) {
      table_failure("cannot create the table");
    }
  }
  const auto* api = static_cast<const SharedApi*>(PyCapsule_GetPointer(capsule.get(), kCapsuleName));
  if (api == nullptr) table_failure("the attribute is not a borrow table");
  if (api->version < 1) table_failure("unsupported version " + std::to_string(api->version));
  [[maybe_unused]] PyObject* kept = capsule.release();
  g_api = api;
  return api;
}

thread_local BorrowScope* t_innermost = nullptr;

}  // namespace

BorrowScope::BorrowScope() noexcept : outer_(t_innermost) { t_innermost = this; }

BorrowScope::~BorrowScope() {
  if (!arrays_.empty()) {
    const SharedApi* api = g_api;  // set: the borrows were taken through it
    for (auto it = arrays_.rbegin(); it != arrays_.rend(); ++it) {
      api->release(api->flags, reinterpret_cast<PyArrayObject*>(it->get()));
    }
  }
  t_innermost = outer_;
}

void borrow_for_reading(PyObject* object) {
  const SharedApi* api = shared_api();
  auto* array = reinterpret_cast<PyArrayObject*>(object);
  // Room first, so that a borrow once taken is always recorded for release.
  if (t_innermost != nullptr) t_innermost->arrays_.reserve(t_innermost->arrays_.size() + 1);
  if (api->acquire(api->flags, array) != 0) {
    morlith_core::fatal("an array argument is borrowed for writing elsewhere (another extension holds it)");
  }
  if (t_innermost == nullptr) {
    api->release(api->flags, array);
    return;
  }
  t_innermost->arrays_.push_back(PyRef::borrow(object));
}

}  // namespace sarvek_py::binding
