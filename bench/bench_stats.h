// The benchmark's arithmetic.
#pragma once

#include <algorithm>
#include <optional>
#include <vector>

namespace bench {

// The middle value; for an even count, the mean of the two middle ones.
inline std::optional<double> Median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  if (values.size() % 2 == 1) return values[middle];
  return (values[middle - 1] + values[middle]) / 2.0;
}

}  // namespace bench
