// The price-list reader on any bytes. A refused list must say where (a line and column from 1)
// and what; an accepted one must hold only finite, non-negative amounts with increasing film
// bands, and must read back as itself once written out.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "pricing/pricelistfile.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void CheckAmount(double value) {
    if (!std::isfinite(value) || value < 0) {
        Fail("an accepted list holds a negative or infinite amount");
    }
}

void CheckAccepted(const varnock::PriceList& list) {
    for (const auto& row : list.layers) {
        for (double v : {row.rate, row.costPerCm2, row.films, row.sampleMinimum,
                         row.sampleCostFloor, row.sampleNoticeAmount, row.followUpMinimum}) {
            CheckAmount(v);
        }
    }
    for (double v : {list.sampleArea, list.sampleBoards, list.directBatchArea, list.filmPricePerCm2,
                     list.filmMinimum, list.cncRatePerMm, list.slotRatePerMm}) {
        CheckAmount(v);
    }
    for (size_t i = 1; i < list.filmBands.size(); ++i) {
        if (!(list.filmBands[i].from > list.filmBands[i - 1].from)) {
            Fail("an accepted list's film bands do not increase");
        }
    }
    for (const auto& entries : list.choices) {
        if (entries.empty()) {
            Fail("an accepted list has an empty choice list");
        }
    }
    auto again = varnock::ParsePriceList(varnock::PriceListText(list), QStringLiteral("again"));
    if (!std::holds_alternative<varnock::PriceList>(again)) {
        std::fprintf(stderr, "%s\n",
                     std::get<varnock::PriceListProblem>(again).Message().toStdString().c_str());
        Fail("an accepted list, written out, is refused");
    }
    if (!(std::get<varnock::PriceList>(again) == list)) {
        Fail("an accepted list, written out, reads back as another list");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = varnock::ParsePriceList(text, QStringLiteral("fuzz.toml"));
    if (const auto* problem = std::get_if<varnock::PriceListProblem>(&read)) {
        if (problem->line < 1 || problem->column < 1 || problem->what.isEmpty()) {
            Fail("a refusal without a place or a reason");
        }
        return 0;
    }
    CheckAccepted(std::get<varnock::PriceList>(read));
    return 0;
}
