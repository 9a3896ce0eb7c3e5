// JSON as the core reads and writes it. Pure functions; safe from any thread.
//
// Json is nlohmann::ordered_json, so objects keep the key order they were received or built in.
// parse_json keeps a key given twice as two members of the object (in received order): record
// readers report "duplicate field" for their own keys, and JSON values stored "as received" are
// written back exactly as they came. Lookups (find, operator[], value) see the first occurrence.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error.h"

namespace vantorel {

using Json = nlohmann::ordered_json;

// Parses one JSON document. Fails with Error::json naming the position on malformed input; never
// throws.
Result<Json> parse_json(std::string_view text);

// Compact JSON text (no spaces). Doubles in shortest round-trip form with ".0" for whole numbers;
// NaN and infinities as null. Invalid UTF-8 inside strings is replaced, never thrown.
std::string to_json_text(const Json& value);

}  // namespace vantorel
