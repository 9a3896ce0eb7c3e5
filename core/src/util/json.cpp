#include "util/json.h"

#include <cstddef>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "size_limits.h"

namespace vantorel {

namespace {

// Nesting beyond this is refused: copying and printing a value recurse once per level, and broker
// payloads never come near it.
constexpr std::size_t kMaxDepth = limits::json_depth;
// What one document may hold. Text of a few megabytes can hold millions of empty objects, each a
// heap allocation of its own; the parse stops at the first value past the bound instead of
// building gigabytes.
constexpr std::size_t kMaxValues = limits::json_values;

// Builds the document like nlohmann's own DOM parser, except that a member whose key is already in
// the object is appended as a second member instead of overwriting the first.
class DomBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit DomBuilder(Json& root) : root_(root) {}

  bool null() override { return add(Json(nullptr)); }
  bool boolean(bool value) override { return add(Json(value)); }
  bool number_integer(number_integer_t value) override { return add(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
  bool number_float(number_float_t value, const string_t& /*text*/) override {
    return add(Json(value));
  }
  bool string(string_t& value) override { return add(Json(std::move(value))); }
  bool binary(binary_t& value) override { return add(Json::binary(std::move(value))); }

  bool start_object(std::size_t /*size*/) override { return open(Json::object()); }
  bool key(string_t& value) override {
    key_ = std::move(value);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t /*size*/) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& error) override {
    message_ = error.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." reads better
    // without the library's bracketed id.
    if (!message_.empty() && message_.front() == '[') {
      const auto end = message_.find("] ");
      if (end != std::string::npos) message_.erase(0, end + 2);
    }
    return false;
  }

  const std::string& message() const { return message_; }

 private:
  // Places value where the parser stands and returns where it now lives.
  Json* place(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      auto& array = parent.get_ref<Json::array_t&>();
      array.push_back(std::move(value));
      return &array.back();
    }
    // The vector under the ordered map: push_back keeps an earlier member of the same key.
    auto& members = static_cast<Json::object_t::Container&>(parent.get_ref<Json::object_t&>());
    members.emplace_back(std::move(key_), std::move(value));
    key_.clear();
    return &members.back().second;
  }

  bool add(Json value) {
    if (!count()) return false;
    place(std::move(value));
    return true;
  }

  bool count() {
    if (++values_ <= kMaxValues) return true;
    message_ = fmt::format("too many values: more than {} in one document", kMaxValues);
    return false;
  }

  bool open(Json container) {
    if (!count()) return false;
    if (stack_.size() >= kMaxDepth) {
      message_ = "recursion limit exceeded: nesting deeper than ";
      message_ += std::to_string(kMaxDepth);
      return false;
    }
    stack_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  Json& root_;
  // Pointers stay valid: only the innermost open container grows while they are held.
  std::vector<Json*> stack_;
  std::string key_;
  std::string message_;
  std::size_t values_ = 0;
};

}  // namespace

Result<Json> parse_json(std::string_view text) {
  // nlohmann's lexer reads a NUL byte as the end of the input, the way a C string ends, so
  // `{"a":1}<NUL>anything` would pass as `{"a":1}` with the rest unseen. JSON has no place for a
  // raw NUL (inside a string it must be escaped), so the text is refused where one stands.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return fail(Error::json(fmt::format("parse error at byte {}: NUL byte in JSON text", nul + 1)));
  }
  Json root;
  DomBuilder builder(root);
  try {
    if (!Json::sax_parse(text, &builder)) {
      return fail(Error::json(builder.message().empty() ? "malformed JSON" : builder.message()));
    }
  } catch (const std::exception& error) {
    return fail(Error::json(error.what()));
  }
  return root;
}

std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vantorel
