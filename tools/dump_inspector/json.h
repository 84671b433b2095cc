// A JSON value built in memory and written as one line of text: what the
// inspector's --json gives scripts and crash-collection pipelines. Strings
// are held as UTF-16, as Windows gives them, and written as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace crash {
namespace inspector {

class Json {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  Json() = default;  // null
  static Json Bool(bool value);
  static Json Number(uint64_t value);
  static Json String(std::wstring text);
  // UTF-8 text (names from symbol tables, the inspector's own words).
  static Json Text(const std::string& utf8);
  static Json Array();
  static Json Object();

  // Appends to an array, or a member to an object (keys in the order given).
  Json& Push(Json value);
  Json& Set(const std::string& key, Json value);

  Kind kind() const { return kind_; }

 private:
  friend std::string Serialize(const Json& value);
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  uint64_t number_ = 0;
  std::wstring string_;
  std::vector<Json> items_;
  std::vector<std::pair<std::string, Json>> members_;
};

// The text as a JSON string literal, quotes included: UTF-16 as UTF-8, a
// surrogate pair as its one character; `"`, `\` and control characters
// escaped; a surrogate without its partner escaped as \uXXXX, so that no
// byte sequence that is invalid UTF-8 is ever written.
std::string Quote(const std::wstring& text);

// The value as compact JSON text (no spaces, no line breaks).
std::string Serialize(const Json& value);

}  // namespace inspector
}  // namespace crash
