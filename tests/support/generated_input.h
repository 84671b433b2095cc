// Generated InitCrashModule arguments for the tests that feed the module
// bad input: seeded, so that a printed seed gives the same cases again on
// any machine, and weighted towards what breaks code (lengths at the 255-
// unit limit, unpaired surrogates, quotes, backslashes, control units).
#pragma once

#include <windows.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace stress_input {

constexpr size_t kMaxTextUnits = 255;  // the longest text the module takes
constexpr size_t kMaxGeneratedUnits = 300;

// SplitMix64: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n), n > 0.
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
  bool Percent(uint32_t percent) { return Below(100) < percent; }

 private:
  uint64_t state_;
};

// The seed STRESS_INPUT_SEED names, so that a printed seed repeats a run;
// without it, one that differs from run to run.
inline uint64_t SeedFromEnvironment() {
  const char* text = std::getenv("STRESS_INPUT_SEED");
  if (text != nullptr && *text != '\0') return std::strtoull(text, nullptr, 0);
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<uint64_t>(now.QuadPart) ^ GetCurrentProcessId();
}

// One unit that is never zero.
inline wchar_t Unit(Random& random) {
  static const wchar_t kTroublesome[] = L"\"\\ :/*?<>|%'^&=.";
  const uint32_t kind = random.Below(100);
  if (kind < 30) return static_cast<wchar_t>(0x20 + random.Below(0x5F));  // printable ASCII
  if (kind < 45) return kTroublesome[random.Below(sizeof(kTroublesome) / sizeof(wchar_t) - 1)];
  if (kind < 55) return static_cast<wchar_t>(1 + random.Below(0x1F));        // control units
  if (kind < 65) return static_cast<wchar_t>(0xD800 + random.Below(0x400));  // high surrogate
  if (kind < 75) return static_cast<wchar_t>(0xDC00 + random.Below(0x400));  // low surrogate
  if (kind < 80) {
    static const wchar_t kEdges[] = {0x7F, 0x80, 0xFEFF, 0xFFFE, 0xFFFF, 0x2028};
    return kEdges[random.Below(sizeof(kEdges) / sizeof(kEdges[0]))];
  }
  // Any other unit of the basic plane.
  wchar_t unit = static_cast<wchar_t>(0x80 + random.Below(0xFF80));
  return unit >= 0xD800 && unit < 0xE000 ? static_cast<wchar_t>(unit + 0x800) : unit;
}

// Lengths around the limit come often; the rest are spread over 0..300.
inline size_t Length(Random& random) {
  static const size_t kBoundaries[] = {0, 1, 2, 3, 254, 255, 256, 257, kMaxGeneratedUnits};
  if (random.Percent(40)) return kBoundaries[random.Below(sizeof(kBoundaries) / sizeof(size_t))];
  return random.Below(kMaxGeneratedUnits + 1);
}

// A text of `length` units; rarely one with a zero inside, which ends it
// early as far as the module can tell.
inline std::wstring Text(Random& random, size_t length) {
  std::wstring text;
  for (size_t i = 0; i < length; ++i) text += Unit(random);
  if (length > 1 && random.Percent(2)) text[random.Below(static_cast<uint32_t>(length))] = L'\0';
  return text;
}

struct Arguments {
  int32_t pid = 0;
  std::optional<std::wstring> vid, cmd, para, dmpdir;
};

inline const wchar_t* Pointer(const std::optional<std::wstring>& text) {
  return text ? text->c_str() : nullptr;
}

// What the module sees of a text: the units before the first zero.
inline std::wstring Seen(const std::optional<std::wstring>& text) {
  return text ? std::wstring(text->c_str()) : std::wstring();
}

inline int32_t Pid(Random& random) {
  const uint32_t kind = random.Below(100);
  if (kind < 10) return 0;
  if (kind < 20) {
    static const int32_t kEdges[] = {INT_MIN, INT_MAX, -1, 1, INT_MIN + 1};
    return kEdges[random.Below(sizeof(kEdges) / sizeof(kEdges[0]))];
  }
  return static_cast<int32_t>(static_cast<uint32_t>(random.Next()));
}

inline std::optional<std::wstring> MaybeText(Random& random, uint32_t null_percent) {
  if (random.Percent(null_percent)) return std::nullopt;
  return Text(random, Length(random));
}

inline Arguments Generate(Random& random) {
  Arguments arguments;
  arguments.pid = Pid(random);
  arguments.vid = MaybeText(random, 5);
  arguments.cmd = MaybeText(random, 15);
  arguments.para = MaybeText(random, 15);
  arguments.dmpdir = MaybeText(random, 5);
  // Most directories look like one, so that the other rules get their turn.
  if (arguments.dmpdir && arguments.dmpdir->size() >= 2 && random.Percent(70)) {
    (*arguments.dmpdir)[1] = L':';
    if (random.Percent(50)) (*arguments.dmpdir)[0] = static_cast<wchar_t>(L'A' + random.Below(26));
  }
  return arguments;
}

inline bool FitsTheLimit(const std::optional<std::wstring>& text) {
  return !text || Seen(text).size() <= kMaxTextUnits;
}

// The module's rules, written out again: PID nonzero; VID given; DMPDIR
// given, not empty, with ':' as its second unit; no text over 255 units.
inline bool Acceptable(const Arguments& a) {
  if (a.pid == 0 || !a.vid || !a.dmpdir) return false;
  const std::wstring dir = Seen(a.dmpdir);
  if (dir.size() < 2 || dir[1] != L':') return false;
  return FitsTheLimit(a.vid) && FitsTheLimit(a.cmd) && FitsTheLimit(a.para) &&
         FitsTheLimit(a.dmpdir);
}

inline std::string Describe(const std::optional<std::wstring>& text) {
  if (!text) return "null";
  std::string out = std::to_string(text->size()) + " units [";
  for (wchar_t unit : *text) {
    char digits[6];
    std::snprintf(digits, sizeof(digits), "%04X ", static_cast<unsigned>(unit));
    out += digits;
  }
  return out + "]";
}

inline std::string Describe(const Arguments& a) {
  return "pid " + std::to_string(a.pid) + "\n vid " + Describe(a.vid) + "\n cmd " +
         Describe(a.cmd) + "\n para " + Describe(a.para) + "\n dmpdir " + Describe(a.dmpdir);
}

}  // namespace stress_input
