// The reading rules every DXtrade wire record shares: a record comes as a JSON object (keys in any
// order, unknown keys ignored, a key given twice an error) or as an array holding the fields in
// table order; fields are required, optional (missing or null: absent) or defaulted (missing: the
// default, null: an error). Pure; a WireReader belongs to one thread.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "util/json.h"

namespace vantorel::dxtrade {

// The fields of one record, located by key (object) or by position (array). Holds pointers into
// the JSON value it was opened on, which must outlive it.
class WireFields {
 public:
  static constexpr std::size_t max_fields = 16;

  const Json* get(std::size_t index) const { return slots_[index]; }
  std::string_view key(std::size_t index) const { return keys_[index]; }

 private:
  friend class WireReader;
  std::array<std::string_view, max_fields> keys_{};
  std::array<const Json*, max_fields> slots_{};
};

// Reads wire records with a sticky error: the first failure is kept, later reads return empty
// values and change nothing, and the caller checks ok() once the whole body has been read. There is
// no partial result: a body with any failure is rejected whole.
class WireReader {
 public:
  bool ok() const { return !error_.has_value(); }
  const Error& error() const { return *error_; }
  void fail(std::string message);

  // Locates the keys (given in table order) in an object or an array. A value of another type, an
  // array longer than the key list or a key given twice fails; a missing field is reported only
  // when a required reader asks for it.
  WireFields fields(const Json& value, std::initializer_list<std::string_view> keys);
  // The fields point into the value: a temporary would leave them dangling.
  WireFields fields(const Json&& value, std::initializer_list<std::string_view> keys) = delete;

  // Required: a missing key fails with "missing field `key`".
  std::string text(const WireFields& fields, std::size_t index);
  std::int64_t int64(const WireFields& fields, std::size_t index);
  double float64(const WireFields& fields, std::size_t index);

  // Optional: a missing key or null gives absent.
  std::optional<std::string> opt_text(const WireFields& fields, std::size_t index);
  std::optional<std::int64_t> opt_int64(const WireFields& fields, std::size_t index);
  std::optional<double> opt_float64(const WireFields& fields, std::size_t index);
  std::optional<bool> opt_bool(const WireFields& fields, std::size_t index);
  std::optional<std::vector<std::string>> opt_text_list(const WireFields& fields,
                                                        std::size_t index);

  // Defaulted: a missing key gives the default; null is an error like any other wrong type.
  std::string text_or(const WireFields& fields, std::size_t index, std::string_view fallback);
  std::int64_t int64_or(const WireFields& fields, std::size_t index, std::int64_t fallback);
  double float64_or(const WireFields& fields, std::size_t index, double fallback);

  // Plain values (not fields): used for list elements and map values.
  std::string text_value(const Json& value, std::string_view what);
  std::vector<std::string> text_list(const Json& value, std::string_view what);
  // Later duplicates of a map key win, as in the platform's own web client.
  std::map<std::string, std::string> text_map(const Json& value, std::string_view what);

  // A JSON array whose elements are read by read_one(reader, element); stops at the first failure.
  template <class T, class ReadOne>
  std::vector<T> list(const Json& value, std::string_view what, ReadOne&& read_one) {
    std::vector<T> out;
    if (!ok()) return out;
    if (!value.is_array()) {
      fail_type(value, "a sequence", what);
      return out;
    }
    out.reserve(value.size());
    for (const auto& element : value) {
      T record = read_one(*this, element);
      if (!ok()) return {};
      out.push_back(std::move(record));
    }
    return out;
  }

  // Convenience for a list field: missing gives an empty list, null or another type fails.
  template <class T, class ReadOne>
  std::vector<T> list_or_empty(const WireFields& fields, std::size_t index, ReadOne&& read_one) {
    const Json* value = fields.get(index);
    if (value == nullptr || !ok()) return {};
    return list<T>(*value, fields.key(index), read_one);
  }

  void fail_type(const Json& value, std::string_view expected, std::string_view key);

 private:
  const Json* require(const WireFields& fields, std::size_t index);
  std::optional<std::int64_t> int64_value(const Json& value, std::string_view key);
  std::optional<double> float64_value(const Json& value, std::string_view key);

  std::optional<Error> error_;
};

}  // namespace vantorel::dxtrade
