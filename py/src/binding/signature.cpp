/*
 * Derives an entry point's names, text signature and stored docstring from its full name and
 * parameter list. short_name and owner both strip the trailing "()" and split at the last dot; the
 * header's is_method and is_constructor build on them, and docstring joins the head name to
 * text_signature.
 */
#include "binding/signature.hpp"

namespace sarvek_py::binding {

namespace {

// "Loss.psi()" → "Loss.psi"
std::string_view without_parentheses(std::string_view full_name) {
  // Drops the last two characters unchecked; it relies on the name ending in "()", which
  // Signature's consteval validate() enforces for every view it makes.
  return full_name.substr(0, full_name.size() - 2);
}

}  // namespace

std::string_view SignatureView::short_name() const {
  const std::string_view name = without_parentheses(full_name);
  const std::size_t dot = name.rfind('.');
  // Splits at the last dot: "Loss.psi" gives "psi", while "huber" has no dot and is returned
  // whole.
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

std::string_view SignatureView::owner() const {
  const std::string_view name = without_parentheses(full_name);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(0, dot);
}

std::string SignatureView::text_signature() const {
  std::string text = "(";
  bool first = true;
  const auto separate = [&] {
    if (!first) text += ", ";
    first = false;
  };
  if (is_method()) {
    separate();
    text += "$self";
  }
  bool star_written = false;
  for (const Param& p : params) {
    separate();
    // The "*, " marker is written once, before the first keyword-only parameter; separate() has
    // already added the comma before it, giving "(loss=None, scale=None, *, tol=1e-8,
    // max_iter=100)".
    if (p.keyword_only && !star_written) {
      text += "*, ";
      star_written = true;
    }
    text += p.name;
    if (!p.required()) {
      text += '=';
      text += p.default_text;
    }
  }
  return text + ")";
}

std::string SignatureView::docstring() const {
  const std::string_view head = is_constructor() ? owner() : short_name();
  std::string text(head);
  text += text_signature();
  text += "\n--\n\n";
  text += doc;
  return text;
}

}  // namespace sarvek_py::binding
