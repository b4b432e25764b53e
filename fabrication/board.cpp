/*
 * Turns the given paths into a board summary. ScanBoard reads the inputs and runs a Summariser
 * over them. It then swaps the summary for a problem when the scan was cancelled, ran past the
 * shape budget, or found no Gerber or drill file. Summarise runs the same Summariser without those
 * checks.
 */
#include "board.h"

#include <algorithm>

#include "fabrication/summariser.h"

namespace varnock::fab {

namespace scan {

// Names in order, separated by ", "; an empty list gives an empty string.
std::string Join(const std::vector<std::string>& names) {
    std::string joined;
    for (const std::string& name : names) {
        if (!joined.empty()) {
            joined += ", ";
        }
        joined += name;
    }
    return joined;
}

}  // namespace scan

BoardSummary Summarise(const InputFiles& input, const std::atomic<bool>* cancel) {
    return scan::Summariser(input, cancel).Result();
}

std::variant<BoardSummary, ReadProblem> ScanBoard(const std::vector<std::string>& paths,
                                                  const std::atomic<bool>* cancel) {
    auto input = ReadInputs(paths);
    if (auto* problem = std::get_if<ReadProblem>(&input)) {
        return std::move(*problem);
    }
    const std::string given = paths.empty() ? "" : paths.front();
    scan::Summariser summariser(std::get<InputFiles>(input), cancel);
    BoardSummary summary = summariser.Result();
    // Cancellation is checked first, so a stopped scan reports Cancelled even if it also ran over
    // the budget.
    if (cancel && cancel->load()) {
        return ReadProblem{ReadProblem::Kind::Cancelled, given, {}};
    }
    // Past the budget the rest of the files went unread: no value could be trusted.
    if (summariser.tooManyShapes()) {
        return ReadProblem{ReadProblem::Kind::TooManyShapes, given, {}};
    }
    // Unreadable files count as board files here; only Unrecognised ones do not.
    const bool anyBoardFile =
        std::any_of(summary.files.begin(), summary.files.end(),
                    [](const FileReport& file) { return file.role != FileRole::Unrecognised; });
    if (!anyBoardFile) {
        return ReadProblem{ReadProblem::Kind::NoBoardFiles, paths.empty() ? "" : paths.front(), {}};
    }
    return summary;
}

}  // namespace varnock::fab
