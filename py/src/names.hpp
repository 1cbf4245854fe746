#pragma once
// Loss and scale names given as Python strings: reading one for matching, and
// quoting one for the "unknown ... name" messages. Shared by coerce_loss and
// coerce_scale, so that both read and show a name the same way.

#include <optional>
#include <string>
#include <string_view>

#include "binding/python.hpp"

namespace sarvek_py {

// The text of `object` as UTF-8 with the ASCII letters A-Z lower-cased (no
// other character changes), or nothing when `object` is not a str (or str
// subclass) or cannot be encoded as UTF-8 (a lone surrogate). Never leaves a
// Python exception set.
std::optional<std::string> lowered_name(PyObject* object);

// `text` (valid UTF-8) between double quotes, escaped so that a name with
// invisible or combining characters still reads unambiguously in a message:
//   "  \  NUL  tab  LF  CR      ->  \"  \\  \0  \t  \n  \r
//   Grapheme_Extend characters and non-printable ones (Cc, Cf, Co, Cn, Cs,
//   Zl, Zp, and Zs other than the ASCII space)  ->  \u{hex}, lower-case hex
//   everything else (the single quote, non-ASCII letters)  ->  unchanged
// Only for the error path: it asks Python's unicodedata module for the
// general category of every non-ASCII character.
std::string quoted_name(std::string_view text);

}  // namespace sarvek_py
