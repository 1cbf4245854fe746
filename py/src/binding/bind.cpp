/*
 * Matches a call's positional tuple and keyword dictionary to the slots of a signature, and raises
 * a TypeError worded like the interpreter's own when they do not fit. Positional arguments are
 * copied first. Keywords then find their slot by name and may not fill one twice. Only after both
 * passes are the required slots checked, so a single message names every missing argument. Each
 * failure helper sets the error and returns false, so bind can return the helper's result
 * directly.
 */
#include "binding/bind.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "binding/ref.hpp"

namespace sarvek_py::binding {

namespace {

// Returns false so that callers can write `return type_error(...)` and pass bind's failure value
// straight through.
bool type_error(const std::string& message) {
  PyErr_SetString(PyExc_TypeError, message.c_str());
  return false;
}

std::string was_were(std::size_t given) { return given == 1 ? "was" : "were"; }

// Example: n_required 1, n_positional 3, given 4 gives "f() takes from 1 to 3 positional arguments
// but 4 were given"; with n_required equal to n_positional the "from … to" range is dropped.
bool too_many_positional(const SignatureView& sig, std::size_t given) {
  std::string message(sig.full_name);
  if (sig.n_required == sig.n_positional) {
    message += " takes " + std::to_string(sig.n_positional);
  } else {
    message += " takes from " + std::to_string(sig.n_required) + " to " + std::to_string(sig.n_positional);
  }
  message += " positional arguments but " + std::to_string(given) + " " + was_were(given) + " given";
  return type_error(message);
}

// 'x'; 'x' and 'y'; 'x', 'loc', and 'scatter'
std::string quoted_list(const std::vector<std::string_view>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Two names are joined by a plain space ("'x' and 'y'"); longer lists use commas, including
    // one before the last name ("'x', 'loc', and 'scatter'").
    if (i > 0) text += names.size() == 2 ? " " : ", ";
    if (i > 0 && i + 1 == names.size()) text += "and ";
    text += "'";
    text += names[i];
    text += "'";
  }
  return text;
}

bool missing_required(const SignatureView& sig, const std::vector<std::string_view>& names) {
  std::string message(sig.full_name);
  message += " missing " + std::to_string(names.size()) + " required positional ";
  message += names.size() == 1 ? "argument: " : "arguments: ";
  message += quoted_list(names);
  return type_error(message);
}

// The slot of the parameter called `key`, or -1.
Py_ssize_t slot_of(const SignatureView& sig, PyObject* key) {
  for (std::size_t i = 0; i < sig.params.size(); ++i) {
    // A linear scan in signature order; the first parameter whose name equals the key wins.
    const int differs = PyUnicode_CompareWithASCIIString(key, sig.params[i].name);
    if (differs == 0) return static_cast<Py_ssize_t>(i);
  }
  return -1;
}

bool keyword_error(const SignatureView& sig, const char* what, PyObject* key) {
  const std::string prefix(sig.full_name);
  // %U inserts the key object itself, so the message shows the keyword exactly as the caller
  // spelled it.
  PyErr_Format(PyExc_TypeError, "%s %s '%U'", prefix.c_str(), what, key);
  return false;
}

}  // namespace

bool bind(const SignatureView& sig, PyObject* args, PyObject* kwargs, std::span<PyObject*> slots) {
  // Null args means no positionals; PyTuple_Size returns -1 with an error already set if args is
  // not a tuple.
  const Py_ssize_t n_args = args != nullptr ? PyTuple_Size(args) : 0;
  if (n_args < 0) return false;
  const auto given = static_cast<std::size_t>(n_args);
  // Checked before any slot is written, so a failing call never touches slots past the signature's
  // positional count.
  if (given > sig.n_positional) return too_many_positional(sig, given);
  // Borrowed references. slots must arrive all null, since the keyword pass and the required check
  // treat any non-null slot as filled.
  for (std::size_t i = 0; i < given; ++i) slots[i] = PyTuple_GetItem(args, static_cast<Py_ssize_t>(i));

  if (kwargs != nullptr) {
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &position, &key, &value)) {
      const Py_ssize_t slot = slot_of(sig, key);
      if (slot < 0) return keyword_error(sig, "got an unexpected keyword argument", key);
      // A non-null slot here was filled by a positional argument, because a keyword cannot repeat
      // within a dictionary.
      if (slots[static_cast<std::size_t>(slot)] != nullptr) {
        return keyword_error(sig, "got multiple values for argument", key);
      }
      slots[static_cast<std::size_t>(slot)] = value;
    }
  }

  std::vector<std::string_view> missing;
  // Required parameters are the first n_required slots, so only those are checked for gaps.
  for (std::size_t i = 0; i < sig.n_required; ++i) {
    if (slots[i] == nullptr) missing.emplace_back(sig.params[i].name);
  }
  if (!missing.empty()) return missing_required(sig, missing);
  return true;
}

}  // namespace sarvek_py::binding
