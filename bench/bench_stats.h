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

// The interquartile range over the median, in percent: how much the runs
// of one figure disagree. Quartiles by the median of each half.
inline std::optional<double> SpreadPercent(std::vector<double> values) {
  if (values.size() < 2) return std::nullopt;
  std::sort(values.begin(), values.end());
  const size_t half = values.size() / 2;
  const std::vector<double> lower(values.begin(), values.begin() + half);
  const std::vector<double> upper(values.end() - half, values.end());
  const std::optional<double> middle = Median(values);
  if (!middle || *middle <= 0) return std::nullopt;
  return (*Median(upper) - *Median(lower)) / *middle * 100.0;
}

}  // namespace bench
