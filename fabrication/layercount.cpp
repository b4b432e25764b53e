// The layer count: from X2 attributes, a job file, a drill file's span, or the copper files'
// names and comments.

#include "fabrication/summariser.h"

#include <algorithm>

#include "pricing/layercounts.h"

namespace varnock::fab::scan {

using namespace roles;

void Summariser::FindLayers() {
    // X2 copper functions: the highest layer number is the bottom layer's.
    int x2 = 0;
    std::vector<std::string> x2Files;
    for (const Read* each : m_files) {
        const Read& read = *each;
        if (read.gerber && read.function.known && read.function.role == FileRole::Copper) {
            x2 = std::max(x2, read.function.layer);
            x2Files.push_back(read.input->name);
        }
    }
    if (x2 > 0) {
        return SetLayers(x2, {Join(x2Files), Rule::X2Copper});
    }
    for (const Read* each : m_files) {
        const Read& read = *each;
        if (read.report.role == FileRole::Job) {
            if (auto n = JobLayerNumber(read.input->data)) {
                return SetLayers(*n, {read.input->name, Rule::JobFile});
            }
        }
    }
    for (const Read* each : m_files) {
        const Read& read = *each;
        if (read.report.role == FileRole::Drill && read.function.spanFrom == 1 &&
            read.function.spanTo > 1) {
            return SetLayers(read.function.spanTo, {read.input->name, Rule::DrillSpan});
        }
    }
    const std::optional<std::vector<const Read*>> copper = CurrentCopperSet();
    if (!copper) {
        return;
    }
    bool top = false, bottom = false;
    std::vector<int> inner;
    std::vector<std::string> innerNames;
    std::vector<std::string> named;
    int unnamed = 0;
    Rule rule = Rule::CopperNames;
    for (const Read* each : *copper) {
        const Read& read = *each;
        named.push_back(read.input->name);
        if (read.guess.rule != Rule::CopperNames) {
            rule = read.guess.rule;
        }
        if (read.guess.side == Side::Inner && !read.guess.innerName.empty()) {
            innerNames.push_back(read.guess.innerName);
            continue;
        }
        switch (read.guess.side) {
            case Side::Top:
                top = true;
                break;
            case Side::Bottom:
                bottom = true;
                break;
            case Side::Inner:
                inner.push_back(read.guess.inner);
                break;
            case Side::None:
                // Copper known only by what it holds: a layer of its own.
                ++unnamed;
                break;
        }
    }
    std::sort(inner.begin(), inner.end());
    inner.erase(std::unique(inner.begin(), inner.end()), inner.end());
    std::sort(innerNames.begin(), innerNames.end());
    innerNames.erase(std::unique(innerNames.begin(), innerNames.end()), innerNames.end());
    const int known = int(top) + int(bottom) + int(inner.size()) + int(innerNames.size());
    const int count = known + unnamed;
    // Files judged copper by their content alone count beside named copper; on their own
    // (a lone test image, a set with no names at all) they establish nothing. Inner layers
    // with neither a top nor a bottom layer beside them are planes sent on their own (or of
    // several designs): they tell nothing of the board's count either.
    if (named.empty()) {
        return;
    }
    if (known == 0) {
        m_summary.warnings.push_back({Warning::Kind::CopperUnplaced, Join(named), 0, {}, {}});
        return;
    }
    if (!top && !bottom) {
        m_summary.warnings.push_back({Warning::Kind::InnerOnly, Join(named), 0, {}, {}});
        return;
    }
    SetLayers(count, {Join(named), rule});
}

// The copper files of one set. A folder may hold an older set beside the current one (two
// top layers by name): the set of the newest creation date is taken and the others set
// aside, said in a warning; without dates to tell them apart, nothing (a warning says why).
std::optional<std::vector<const Read*>> Summariser::CurrentCopperSet() {
    std::vector<const Read*> copper;
    // Files of one side with the same bytes are one layer under two names.
    std::vector<std::string_view> tops, bottoms;
    for (const Read* each : m_files) {
        const Read& read = *each;
        if (read.gerber && read.report.role == FileRole::Copper) {
            copper.push_back(&read);
            if (read.guess.side == Side::Top || read.guess.side == Side::Bottom) {
                auto& side = read.guess.side == Side::Top ? tops : bottoms;
                if (std::find(side.begin(), side.end(), read.input->data) == side.end()) {
                    side.push_back(read.input->data);
                }
            }
        }
    }
    if (tops.size() <= 1 && bottoms.size() <= 1) {
        return copper;
    }
    std::string newest;
    for (const Read* read : copper) {
        const std::string date = CreationDate(read->input->data);
        if (date.empty()) {
            newest.clear();
            break;
        }
        newest = std::max(newest, date);
    }
    std::vector<const Read*> current;
    std::vector<std::string> aside;
    for (const Read* read : copper) {
        if (!newest.empty() && CreationDate(read->input->data) == newest) {
            current.push_back(read);
        } else {
            aside.push_back(read->input->name);
        }
    }
    const auto sides = [&](Side side) {
        return std::count_if(current.begin(), current.end(),
                             [side](const Read* r) { return r->guess.side == side; });
    };
    if (newest.empty() || sides(Side::Top) != 1 || sides(Side::Bottom) > 1) {
        std::vector<std::string> all;
        for (const Read* read : copper) {
            all.push_back(read->input->name);
        }
        m_summary.warnings.push_back({Warning::Kind::TwoSets, Join(all), 0, {}, {}});
        return std::nullopt;
    }
    m_summary.warnings.push_back({Warning::Kind::SetAside, Join(aside), 0, newest, {}});
    return current;
}

// The day a Gerber file says it was made (X2 .CreationDate), "" when it does not say.
std::string Summariser::CreationDate(std::string_view text) {
    const std::string_view head = text.substr(0, kSniffBytes);
    const size_t at = head.find("TF.CreationDate,");
    if (at == std::string_view::npos || at + 16 + 10 > head.size()) {
        return {};
    }
    return std::string(head.substr(at + 16, 10));
}

// A count the form has an entry for is taken; any other (3, 12…) is reported and left out,
// never replaced by a guess.
void Summariser::SetLayers(int count, Source source) {
    if (!IsPricedLayerCount(count)) {
        m_summary.warnings.push_back(
            {Warning::Kind::LayerCount, source.file, double(count), {}, {}});
        return;
    }
    m_summary.layers = Found<int>{count, std::move(source)};
}

}  // namespace varnock::fab::scan
