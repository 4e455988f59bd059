// Bounds the work of a model check on a large input: the names a target
// checks one by one, each with a pass over the whole input, are thinned to
// an even spread, so a file of several hundred KB costs a few dozen passes
// and not one per line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// At most `most` of `all` (`most` >= 2), first and last included, evenly
// spaced, in their order.
inline std::vector<std::string> fuzz_pick_spread(const std::vector<std::string> &all, size_t most) {
    if (all.size() <= most) return all;
    std::vector<std::string> out;
    for (size_t i = 0; i < most; ++i)
        out.push_back(all[i * (all.size() - 1) / (most - 1)]);
    return out;
}
