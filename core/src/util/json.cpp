#include "util/json.h"

namespace vantorel {

std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vantorel
