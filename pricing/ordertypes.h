#pragma once
// The three order types the engine has rules for, and what follows from each.

#include <QStringView>
#include <algorithm>
#include <array>

#include "texts.h"

namespace varnock {

// In the order of the window's list.
inline constexpr std::array<QStringView, 3> kOrderTypes{text::kSample, text::kDirectBatch,
                                                        text::kFollowUp};

inline bool IsOrderType(QStringView text) {
    return std::find(kOrderTypes.begin(), kOrderTypes.end(), text) != kOrderTypes.end();
}

// Samples and direct batches pay for films; a repeat order reuses them.
inline bool CarriesFilmFee(QStringView orderType) {
    return orderType == text::kSample || orderType == text::kDirectBatch;
}

}  // namespace varnock
