/*
 * Parses a text into a tree of JsonNode by recursive descent. Value looks at the next character
 * and hands over to the method for that kind, and Array and Object call Value again for what they
 * contain. One position, `at_`, is shared by all of them and moves forward over what has been
 * accepted. The first false ends the whole parse, and ParseJson then drops the partly filled tree.
 */
#include "json_reader.h"

#include <cstring>

namespace crash {
namespace test {
namespace {

// Holds a reference to the text, which must outlive the reader. `at_` never passes the text's end,
// which the compare calls rely on, as they throw for a position beyond it.
class Reader {
 public:
  explicit Reader(const std::string& text) : text_(text) {}

  // Expects a fresh node: "null" and "false" leave its defaults standing, and Number and String
  // add to what is there.
  bool Value(JsonNode& node, int depth) {
    constexpr int kDeepest = 64;
    // Bounds the recursion, so deeply nested input fails instead of using up the stack.
    if (depth > kDeepest) return false;
    Space();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '{') return Object(node, depth);
    if (c == '[') return Array(node, depth);
    if (c == '"') {
      node.kind = JsonNode::Kind::kString;
      return String(node.text);
    }
    if (c >= '0' && c <= '9') return Number(node);
    if (Word("null")) return true;
    if (Word("true")) {
      node.kind = JsonNode::Kind::kBool;
      node.boolean = true;
      return true;
    }
    if (Word("false")) {
      node.kind = JsonNode::Kind::kBool;
      return true;
    }
    return false;
  }

  bool AtEnd() {
    Space();
    return at_ == text_.size();
  }

 private:
  void Space() {
    while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) != nullptr) ++at_;
  }

  bool Take(char c) {
    Space();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  bool Word(const char* word) {
    size_t length = std::strlen(word);
    // Near the end of the text compare sees a shorter piece, which is unequal, so "nul" fails
    // without reading too far.
    if (text_.compare(at_, length, word) != 0) return false;
    at_ += length;
    return true;
  }

  // Stops at the first character that is no digit. In "1.5" it accepts 1 and leaves ".", which the
  // caller finds where a comma, a bracket or the end should be.
  bool Number(JsonNode& node) {
    node.kind = JsonNode::Kind::kNumber;
    size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      node.number = node.number * 10 + static_cast<uint64_t>(text_[at_] - '0');
      ++at_;
    }
    // No leading zeros, no fractions: the inspector writes none.
    return !(text_[start] == '0' && at_ - start > 1);
  }

  bool Hex4(uint32_t& unit) {
    if (at_ + 4 > text_.size()) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[at_++];
      unit <<= 4;
      if (c >= '0' && c <= '9')
        unit |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        unit |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        unit |= static_cast<uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }

  // Takes any code, surrogate halves included. 0x20AC falls in the three-byte range and gives E2
  // 82 AC.
  static void Utf8(uint32_t code, std::string& out) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  bool String(std::string& out) {
    // Skipped unseen, so callers make sure that a quote stands here.
    ++at_;  // the opening quote
    while (at_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (at_ >= text_.size()) return false;
      static const char kEscapes[] = "\"\\/bfnrt";
      static const char kMeanings[] = "\"\\/\b\f\n\r\t";
      const char escape = text_[at_++];
      const char* plain = std::strchr(kEscapes, escape);
      // strchr also finds the terminator of kEscapes, so a NUL character after the backslash has
      // to be ruled out separately.
      if (escape != '\0' && plain != nullptr) {
        out += kMeanings[plain - kEscapes];
        continue;
      }
      if (escape != 'u') return false;
      uint32_t unit = 0;
      if (!Hex4(unit)) return false;
      uint32_t low = 0;
      if (unit >= 0xD800 && unit <= 0xDBFF && text_.compare(at_, 2, "\\u") == 0) {
        size_t back = at_;
        at_ += 2;
        if (Hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
          // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
          Utf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), out);
          continue;
        }
        at_ = back;
      }
      // Half a surrogate pair: kept as the three bytes of its unit.
      Utf8(unit, out);
    }
    return false;
  }

  bool Array(JsonNode& node, int depth) {
    node.kind = JsonNode::Kind::kArray;
    ++at_;
    if (Take(']')) return true;
    do {
      node.items.emplace_back();
      // The reference to the last item stays valid, as the nested call only grows that item's own
      // vectors. After a trailing comma Value meets "]" and fails.
      if (!Value(node.items.back(), depth + 1)) return false;
    } while (Take(','));
    return Take(']');
  }

  bool Object(JsonNode& node, int depth) {
    node.kind = JsonNode::Kind::kObject;
    ++at_;
    if (Take('}')) return true;
    do {
      Space();
      if (at_ >= text_.size() || text_[at_] != '"') return false;
      std::string key;
      if (!String(key) || !Take(':')) return false;
      // Repeated keys are all kept, in order; lookups return the first.
      node.members.emplace_back(std::move(key), JsonNode());
      if (!Value(node.members.back().second, depth + 1)) return false;
    } while (Take(','));
    return Take('}');
  }

  const std::string& text_;
  size_t at_ = 0;
};

}  // namespace

const JsonNode& JsonNode::operator[](const std::string& key) const {
  // One shared null node that lives as long as the program, so the returned reference stays valid
  // and can be indexed again.
  static const JsonNode kNone;
  for (const auto& member : members) {
    if (member.first == key) return member.second;
  }
  return kNone;
}

// Tells a member that is null from one that is absent, which operator[] does not.
bool JsonNode::Has(const std::string& key) const {
  for (const auto& member : members) {
    if (member.first == key) return true;
  }
  return false;
}

std::optional<JsonNode> ParseJson(const std::string& text) {
  Reader reader(text);
  JsonNode node;
  // AtEnd refuses anything but white space after the value, as in "{} x".
  if (!reader.Value(node, 0) || !reader.AtEnd()) return std::nullopt;
  return node;
}

}  // namespace test
}  // namespace crash
