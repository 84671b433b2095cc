/*
 * Builds JSON values in memory and turns them into compact UTF-8 text. The factory functions set a
 * kind and the one field that belongs to it, Push and Set fill the containers, and Serialize walks
 * the finished tree recursively, choosing the field by kind. All strings and object keys pass
 * through Quote, which works on UTF-16 units and is the one place where escaping and encoding
 * happen.
 */
#include "json.h"

#include <windows.h>

#include <cstdio>

#include "win/text.h"

namespace crash {
namespace inspector {
namespace {

// Each surrogate range has 1024 values and so carries ten bits of a character above U+FFFF.
bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The lead byte's high bits tell the length and each following byte carries six bits: U+20AC
// becomes E2 82 AC. Surrogates must not be passed in, as they would come out as invalid UTF-8;
// Quote filters them.
void AppendUtf8(uint32_t code_point, std::string& out) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

void AppendEscaped(uint32_t unit, std::string& out) {
  // Six characters and the terminator fit, as long as the value is one 16-bit unit.
  char text[8];
  std::snprintf(text, sizeof(text), "\\u%04X", static_cast<unsigned>(unit));
  out += text;
}

}  // namespace

Json Json::Bool(bool value) {
  Json json;
  json.kind_ = Kind::kBool;
  json.bool_ = value;
  return json;
}

Json Json::Number(uint64_t value) {
  Json json;
  json.kind_ = Kind::kNumber;
  json.number_ = value;
  return json;
}

Json Json::String(std::wstring text) {
  Json json;
  json.kind_ = Kind::kString;
  json.string_ = std::move(text);
  return json;
}

Json Json::Text(const std::string& utf8) {
  return String(Wide(utf8));
}

Json Json::Array() {
  Json json;
  json.kind_ = Kind::kArray;
  return json;
}

Json Json::Object() {
  Json json;
  json.kind_ = Kind::kObject;
  return json;
}

// The kind is not checked: items pushed to anything but an array are kept but not written by
// Serialize.
Json& Json::Push(Json value) {
  items_.push_back(std::move(value));
  return *this;
}

// Duplicate keys are not looked for; setting a key twice writes it twice.
Json& Json::Set(const std::string& key, Json value) {
  members_.emplace_back(key, std::move(value));
  return *this;
}

std::string Quote(const std::wstring& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const uint32_t unit = static_cast<uint16_t>(text[i]);
    switch (unit) {
      case '"':
        out += "\\\"";
        // Inside the switch, `continue` belongs to the for loop, so a unit escaped here skips the
        // encoding below.
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (unit < 0x20) {
      AppendEscaped(unit, out);
    } else if (IsHighSurrogate(unit) && i + 1 < text.size() &&
               IsLowSurrogate(static_cast<uint16_t>(text[i + 1]))) {
      // The increment consumes the second half of the pair. D83D DE00 gives 0x10000 + 0xF400 +
      // 0x200 = U+1F600.
      const uint32_t low = static_cast<uint16_t>(text[++i]);
      AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), out);
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      AppendEscaped(unit, out);
    } else {
      AppendUtf8(unit, out);
    }
  }
  out += '"';
  return out;
}

std::string Serialize(const Json& value) {
  switch (value.kind_) {
    case Json::Kind::kNull:
      return "null";
    case Json::Kind::kBool:
      return value.bool_ ? "true" : "false";
    case Json::Kind::kNumber:
      // All 64 bits are written, though a reader that keeps numbers as doubles is exact only up to
      // 2^53.
      return std::to_string(value.number_);
    case Json::Kind::kString:
      return Quote(value.string_);
    case Json::Kind::kArray: {
      std::string out = "[";
      for (size_t i = 0; i < value.items_.size(); ++i) {
        if (i != 0) out += ',';
        out += Serialize(value.items_[i]);
      }
      return out + "]";
    }
    case Json::Kind::kObject: {
      std::string out = "{";
      for (size_t i = 0; i < value.members_.size(); ++i) {
        if (i != 0) out += ',';
        // The key is widened byte by byte, not decoded, so keys have to be ASCII.
        out += Quote(std::wstring(value.members_[i].first.begin(), value.members_[i].first.end()));
        out += ':';
        out += Serialize(value.members_[i].second);
      }
      return out + "}";
    }
  }
  return "null";
}

}  // namespace inspector
}  // namespace crash
