#pragma once
// The copper layer counts the shop prices. Free of Qt, so that the readers of board files can
// tell a count they found is one of them.

#include <algorithm>
#include <array>

namespace varnock {

inline constexpr std::array<int, 5> kPricedLayerCounts{1, 2, 4, 6, 8};

inline bool IsPricedLayerCount(int count) {
    return std::find(kPricedLayerCounts.begin(), kPricedLayerCounts.end(), count) !=
           kPricedLayerCounts.end();
}

}  // namespace varnock
