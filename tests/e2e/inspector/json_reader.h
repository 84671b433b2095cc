// A small JSON reader for the tests: the inspector's --json output parsed
// back, independently of the writer that produced it, and looked at by key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace crash {
namespace test {

struct JsonNode {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  // Every number the inspector writes is a whole one.
  uint64_t number = 0;
  std::string text;  // UTF-8
  std::vector<JsonNode> items;
  std::vector<std::pair<std::string, JsonNode>> members;

  bool IsNull() const { return kind == Kind::kNull; }
  // The member named `key`; a null node when there is none (or this is no
  // object), so lookups chain.
  const JsonNode& operator[](const std::string& key) const;
  bool Has(const std::string& key) const;
};

// The text as one JSON value (surrounding white space allowed); null when
// it is not valid JSON.
std::optional<JsonNode> ParseJson(const std::string& text);

}  // namespace test
}  // namespace crash
