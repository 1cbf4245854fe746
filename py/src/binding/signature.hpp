#pragma once
// The description of one entry point: the single source of both its argument
// binding and the text signature that its docstring carries.
//
//   constexpr Signature kHuber{"huber()", {arg("k", "1.345")}, "Huber's loss ..."};
//   constexpr Signature kPsi{"Loss.psi()", {arg("r")}, "``ψ(r) = ρ'(r)``: ..."};
//   constexpr Signature kNew{"MEstimator.__new__()",
//       {arg("loss", "None"), arg("scale", "None"), kwonly("tol", "1e-8"), kwonly("max_iter", "100")},
//       "Regression M-estimator (IRLS). ..."};
//   constexpr Signature kLeastSquares{"least_squares()", "The least-squares (L2) loss ..."};
//
// The full name decides the kind of entry point:
//   "name()"              a module function; docstring "name(sig)\n--\n\ndoc"
//   "Class.name()"        a method;          docstring "name($self, sig)\n--\n\ndoc"
//   "Class.__new__()"     a constructor;     class docstring "Class(sig)\n--\n\ndoc"
// and prefixes every binding message ("huber() takes from 0 to 1 ...").
//
// Parameters: positional-or-keyword ones first, the required ones (no default)
// before the optional ones, then keyword-only ones, which always have a
// default. A default is written as its text in the signature ("1.345", "True",
// "100", "None"); the converter of the parameter reads that same text, so the
// signature and the behaviour cannot drift apart. "None" marks an optional
// parameter (converted as absent). Mistakes in the ordering fail to compile.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace sarvek_py::binding {

struct Param {
  const char* name = nullptr;          // NUL-terminated literal
  const char* default_text = nullptr;  // null: required
  bool keyword_only = false;

  constexpr bool required() const { return default_text == nullptr; }
};

// A positional-or-keyword parameter, required when no default is given.
constexpr Param arg(const char* name, const char* default_text = nullptr) {
  return Param{name, default_text, false};
}
// A keyword-only parameter; it always has a default.
constexpr Param kwonly(const char* name, const char* default_text) {
  return Param{name, default_text, true};
}

// The non-template view that the binder and the docstring builder work on.
struct SignatureView {
  std::string_view full_name;
  std::span<const Param> params;
  std::size_t n_positional = 0;  // positional-or-keyword parameters
  std::size_t n_required = 0;    // of those, counted from the first
  std::string_view doc;

  // "huber", "psi" or "__new__".
  std::string_view short_name() const;
  // "Loss" for a method or constructor; empty for a module function.
  std::string_view owner() const;
  bool is_method() const { return !owner().empty() && short_name() != "__new__"; }
  bool is_constructor() const { return !owner().empty() && short_name() == "__new__"; }

  // The parenthesised text signature: "(k=1.345)", "($self, r)",
  // "(loss=None, scale=None, *, tol=1e-8, max_iter=100)".
  std::string text_signature() const;
  // The stored docstring: "name(sig)\n--\n\ndoc" (the class name for a
  // constructor).
  std::string docstring() const;
};

template <std::size_t N>
class Signature final {
 public:
  template <std::size_t M>
    requires(M == N && M > 0)
  consteval Signature(std::string_view full_name, const Param (&params)[M], std::string_view doc)
      : full_name_(full_name), doc_(doc) {
    for (std::size_t i = 0; i < M; ++i) params_[i] = params[i];
    validate();
  }
  consteval Signature(std::string_view full_name, std::string_view doc)
    requires(N == 0)
      : full_name_(full_name), doc_(doc) {
    validate();
  }

  static constexpr std::size_t size() { return N; }
  constexpr const Param& operator[](std::size_t i) const { return params_[i]; }

  SignatureView view() const {
    return SignatureView{full_name_, std::span<const Param>(params_.data(), N), n_positional_,
                         n_required_, doc_};
  }

 private:
  consteval void validate() {
    if (full_name_.size() < 3 || !full_name_.ends_with("()")) throw "full name must end in ()";
    bool seen_optional = false;
    bool seen_keyword_only = false;
    for (std::size_t i = 0; i < N; ++i) {
      const Param& p = params_[i];
      if (p.name == nullptr) throw "parameter without a name";
      if (p.keyword_only) {
        if (p.required()) throw "keyword-only parameters need a default";
        seen_keyword_only = true;
        continue;
      }
      if (seen_keyword_only) throw "positional parameter after a keyword-only one";
      ++n_positional_;
      if (p.required()) {
        if (seen_optional) throw "required parameter after an optional one";
        ++n_required_;
      } else {
        seen_optional = true;
      }
    }
  }

  std::string_view full_name_;
  std::array<Param, N> params_{};
  std::size_t n_positional_ = 0;
  std::size_t n_required_ = 0;
  std::string_view doc_;
};

template <std::size_t N>
Signature(std::string_view, const Param (&)[N], std::string_view) -> Signature<N>;
Signature(std::string_view, std::string_view) -> Signature<0>;

}  // namespace sarvek_py::binding
