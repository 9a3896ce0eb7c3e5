/*
 * Builds a TOML document by appending to one string, so the order of calls is the order of the
 * file and a key belongs to the header written last before it. Keys of the root table must
 * therefore come before any header. The headers also record where the writer stands, which is used
 * only to word an error. A bad string does not stop the writing: the caller has to look at error()
 * before using text().
 */
#include "util/toml_writer.h"

#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "util/utf8.h"

namespace vantorel::toml_writer {

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the test for
    // control characters below.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        // TOML forbids raw control characters (and DEL) inside basic strings.
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\u{:04X}", byte);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string format_float(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string out(buffer, ec == std::errc{} ? end : buffer);
  // Integral values come out as "100"; TOML would read that back as an integer.
  if (out.find_first_of(".eE") == std::string::npos) out += ".0";
  return out;
}

void Document::header(std::string_view open, std::string_view name, std::string_view close) {
  if (!text_.empty()) text_.push_back('\n');
  text_ += open;
  text_ += name;
  text_ += close;
  text_.push_back('\n');
  current_table_ = name;
}

void Document::table(std::string_view name) { header("[", name, "]"); }

void Document::array_table_element(std::string_view name) {
  // Compared before array_name_ is overwritten: three "hotkeys" elements in a row get 0, 1 and 2,
  // and another name starts again at 0.
  array_index_ = name == array_name_ ? array_index_ + 1 : 0;
  array_name_ = name;
  header("[[", name, "]]");
  // Must follow header(), which has just set current_table_ to the name without its index.
  current_table_ = fmt::format("{}[{}]", name, array_index_);
}

void Document::key(std::string_view name) {
  text_ += name;
  text_ += " = ";
}

void Document::string(std::string_view name, std::string_view value) {
  // Only the first problem is kept, for example "hotkeys[2].keys is not valid UTF-8".
  if (!utf8::is_valid(value) && !error_) {
    error_ = fmt::format("{}{}{} is not valid UTF-8", current_table_, current_table_.empty() ? "" : ".",
                         name);
  }
  key(name);
  text_ += quote(value);
  text_.push_back('\n');
}

void Document::integer(std::string_view name, std::int64_t value) {
  key(name);
  text_ += std::to_string(value);
  text_.push_back('\n');
}

void Document::floating(std::string_view name, double value) {
  key(name);
  text_ += format_float(value);
  text_.push_back('\n');
}

void Document::boolean(std::string_view name, bool value) {
  key(name);
  text_ += value ? "true" : "false";
  text_.push_back('\n');
}

void Document::empty_array(std::string_view name) {
  key(name);
  text_ += "[]\n";
}

}  // namespace vantorel::toml_writer
