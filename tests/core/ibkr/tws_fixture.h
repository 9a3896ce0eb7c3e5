// Message bodies for the TWS client tests, written field by field as the server lays them out.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::test {

// Fields joined as a message body: each followed by a NUL.
inline std::string tws_body(std::initializer_list<std::string_view> fields) {
  std::string out;
  for (auto field : fields) {
    out.append(field);
    out.push_back('\0');
  }
  return out;
}

inline std::string tws_body(const std::vector<std::string>& fields) {
  std::string out;
  for (const auto& field : fields) {
    out.append(field);
    out.push_back('\0');
  }
  return out;
}

// The fields of a body (the last NUL dropped).
inline std::vector<std::string> tws_fields(std::string_view body) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < body.size()) {
    const auto end = body.find('\0', start);
    out.emplace_back(body.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace vantorel::test
