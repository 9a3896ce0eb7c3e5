// A small TOML writer for files we own (config.toml): bare keys, strings, integers, floats in their
// shortest round-trip form, booleans, tables and arrays of tables, in the order the caller writes
// them. Not thread-safe: one writer per document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::toml_writer {

// A TOML basic string: quotes, backslashes and control characters escaped, other text (non-ASCII
// included) kept as it is. The text must be valid UTF-8; Document checks that.
std::string quote(std::string_view text);

// A TOML float that reads back to exactly `value`: the shortest round-trip digits, always with a
// fraction or an exponent (1.0, 0.05, 1e+300), and nan / inf / -inf.
std::string format_float(double value);

class Document {
 public:
  // "[name]" (or "[[name]]" for an element of an array of tables), separated from what came
  // before by a blank line. Names are bare keys.
  void table(std::string_view name);
  void array_table_element(std::string_view name);

  void string(std::string_view key, std::string_view value);
  void integer(std::string_view key, std::int64_t value);
  void floating(std::string_view key, double value);
  void boolean(std::string_view key, bool value);
  void empty_array(std::string_view key);

  // The first problem met (a string that is not valid UTF-8), naming its key; the text is then not
  // to be used.
  const std::optional<std::string>& error() const { return error_; }
  const std::string& text() const { return text_; }

 private:
  void key(std::string_view name);
  void header(std::string_view open, std::string_view name, std::string_view close);

  std::string text_;
  std::string current_table_;  // for messages: "broker", "hotkeys[2]"
  std::string array_name_;
  std::size_t array_index_ = 0;
  std::optional<std::string> error_;
};

}  // namespace vantorel::toml_writer
