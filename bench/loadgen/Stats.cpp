#include "Stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quindle::bench {

Percentiles percentiles(std::vector<double> samples) {
    Percentiles p;
    if (samples.empty()) {
        return p;
    }
    std::sort(samples.begin(), samples.end());
    const auto rank = [&](double q) {
        const auto index =
            static_cast<std::size_t>(std::ceil(q * static_cast<double>(samples.size())));
        return samples[std::min(samples.size() - 1, index == 0 ? 0 : index - 1)];
    };
    p.count = samples.size();
    p.p50 = rank(0.50);
    p.p99 = rank(0.99);
    p.max = samples.back();
    return p;
}

void printFigures(const std::vector<Figure>& figures, bool json) {
    if (json) {
        std::printf("{");
        for (std::size_t i = 0; i < figures.size(); ++i) {
            std::printf("%s\"%s\":%.3f", i == 0 ? "" : ",", figures[i].name.c_str(),
                        figures[i].value);
        }
        std::printf("}\n");
        return;
    }
    for (const auto& f : figures) {
        std::printf("%-28s %14.1f %s\n", f.name.c_str(), f.value, f.unit.c_str());
    }
}

}  // namespace quindle::bench
