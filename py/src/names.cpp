#include "names.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "binding/ref.hpp"

namespace sarvek_py {

namespace {

using binding::PyRef;

// Grapheme_Extend = general category Mn or Me, plus Other_Grapheme_Extend.
// The module carries no Unicode database, so the categories come from
// Python's unicodedata at run time and follow the interpreter's Unicode
// version. Other_Grapheme_Extend, which no category identifies (its code
// points are Mc, Cf or Lm), is listed here as Unicode 17.0's PropList.txt
// gives it. Earlier versions list a subset (Unicode 15.0: 127 of these 160
// code points; most additions are long-assigned spacing marks such as
// U+0CC0), and the newest list is applied whatever the interpreter's
// version, so such a mark is escaped even where unicodedata is older.
constexpr std::array<std::pair<char32_t, char32_t>, 49> kOtherGraphemeExtend{{
    {0x09BE, 0x09BE},   {0x09D7, 0x09D7},   {0x0B3E, 0x0B3E},   {0x0B57, 0x0B57},   {0x0BBE, 0x0BBE},
    {0x0BD7, 0x0BD7},   {0x0CC0, 0x0CC0},   {0x0CC2, 0x0CC2},   {0x0CC7, 0x0CC8},   {0x0CCA, 0x0CCB},
    {0x0CD5, 0x0CD6},   {0x0D3E, 0x0D3E},   {0x0D57, 0x0D57},   {0x0DCF, 0x0DCF},   {0x0DDF, 0x0DDF},
    {0x1715, 0x1715},   {0x1734, 0x1734},   {0x1B35, 0x1B35},   {0x1B3B, 0x1B3B},   {0x1B3D, 0x1B3D},
    {0x1B43, 0x1B44},   {0x1BAA, 0x1BAA},   {0x1BF2, 0x1BF3},   {0x200C, 0x200C},   {0x302E, 0x302F},
    {0xA953, 0xA953},   {0xA9C0, 0xA9C0},   {0xFF9E, 0xFF9F},   {0x111C0, 0x111C0}, {0x11235, 0x11235},
    {0x1133E, 0x1133E}, {0x1134D, 0x1134D}, {0x11357, 0x11357}, {0x113B8, 0x113B8}, {0x113C2, 0x113C2},
    {0x113C5, 0x113C5}, {0x113C7, 0x113C9}, {0x113CF, 0x113CF}, {0x114B0, 0x114B0}, {0x114BD, 0x114BD},
    {0x115AF, 0x115AF}, {0x116B6, 0x116B6}, {0x11930, 0x11930}, {0x1193D, 0x1193D}, {0x11F41, 0x11F41},
    {0x16FF0, 0x16FF1}, {0x1D165, 0x1D166}, {0x1D16D, 0x1D172}, {0xE0020, 0xE007F},
}};

bool other_grapheme_extend(char32_t cp) {
  return std::any_of(kOtherGraphemeExtend.begin(), kOtherGraphemeExtend.end(),
                     [cp](const auto& range) { return range.first <= cp && cp <= range.second; });
}

// The two-letter general category of a non-ASCII code point, or nothing if
// unicodedata cannot answer (a broken installation: the character is then
// written unchanged rather than turning a ValueError into another failure).
std::optional<std::string> general_category(char32_t cp) {
  const PyRef module = PyRef::steal(PyImport_ImportModule("unicodedata"));
  const PyRef character = module ? PyRef::steal(PyUnicode_FromOrdinal(static_cast<int>(cp))) : PyRef();
  const PyRef category =
      character ? PyRef::steal(PyObject_CallMethod(module.get(), "category", "O", character.get())) : PyRef();
  const PyRef bytes = category ? PyRef::steal(PyUnicode_AsUTF8String(category.get())) : PyRef();
  const char* text = bytes ? PyBytes_AsString(bytes.get()) : nullptr;
  if (text == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(text);
}

bool needs_escape(char32_t cp) {
  if (cp < 0x80) return cp < 0x20 || cp == 0x7F;  // no ASCII character extends a grapheme
  if (other_grapheme_extend(cp)) return true;
  const std::optional<std::string> category = general_category(cp);
  if (!category) return false;
  constexpr std::array<std::string_view, 10> kEscaped{"Mn", "Me", "Cc", "Cf", "Co", "Cn", "Cs", "Zl", "Zp", "Zs"};
  return std::find(kEscaped.begin(), kEscaped.end(), *category) != kEscaped.end();
}

// Decodes one code point of valid UTF-8 at `text[i]` and advances `i`.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length && i + k < text.size(); ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
  i += length;
  return cp;
}

void append_hex_escape(std::string& out, char32_t cp) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[cp & 0xF]);
    cp >>= 4;
  } while (cp != 0);
  out += "\\u{" + digits + "}";
}

}  // namespace

std::optional<std::string> lowered_name(PyObject* object) {
  if (object == nullptr || !PyUnicode_Check(object)) return std::nullopt;
  const PyRef bytes = PyRef::steal(PyUnicode_AsUTF8String(object));
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (!bytes || PyBytes_AsStringAndSize(bytes.get(), &data, &size) != 0) {
    PyErr_Clear();
    return std::nullopt;
  }
  std::string text(data, static_cast<std::size_t>(size));
  // Byte-wise is safe: every byte of a multi-byte UTF-8 sequence is >= 0x80.
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string quoted_name(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t cp = next_code_point(text, i);
    switch (cp) {
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\0': out += "\\0"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      default: break;
    }
    if (needs_escape(cp)) {
      append_hex_escape(out, cp);
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

}  // namespace sarvek_py
