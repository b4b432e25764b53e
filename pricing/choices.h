#pragma once
// The entries of the twelve choice controls, in the order the window fills them. Entry 0 is
// selected at start, so it is what a fresh form reads.

#include <QStringView>
#include <span>

namespace varnock {

struct ChoiceList {
    int control;
    std::span<const QStringView> entries;
};

std::span<const ChoiceList> ChoiceLists();

}  // namespace varnock
