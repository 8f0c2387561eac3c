#pragma once

#include <string>
#include <vector>

namespace quindle::bench {

/// @brief Percentiles of a set of durations in microseconds (nearest rank).
struct Percentiles {
    std::size_t count = 0;
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

Percentiles percentiles(std::vector<double> samples);

/// One figure of a run, printed as a table row and as a JSON member.
struct Figure {
    std::string name;
    double value = 0;
    std::string unit;
};

/// Prints the figures as an aligned table, or as one JSON object when @p json is set.
void printFigures(const std::vector<Figure>& figures, bool json);

}  // namespace quindle::bench
