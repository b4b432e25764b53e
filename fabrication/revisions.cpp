// Two sets of one board in one archive (REV1/ and REV2/), and files of an inner archive that
// repeat the loose ones.

#include "fabrication/summariser.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace varnock::fab::scan {

using namespace roles;

namespace {

// The folder part of an entry's name, with its slash: "a/REV1/b.GTL" gives "a/REV1/".
std::string FolderOf(std::string_view name) {
    const size_t slash = name.find_last_of('/');
    return slash == std::string_view::npos ? std::string() : std::string(name.substr(0, slash + 1));
}

// Whether two texts are equal apart from their line ends (CRLF or LF).
bool EqualButLineEnds(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    for (;;) {
        while (i < a.size() && a[i] == '\r') {
            ++i;
        }
        while (j < b.size() && b[j] == '\r') {
            ++j;
        }
        if (i == a.size() || j == b.size()) {
            return i == a.size() && j == b.size();
        }
        if (a[i++] != b[j++]) {
            return false;
        }
    }
}

// A folder's name with its revision taken out: "Board_REV2/" gives "board_rev#/" and 2.
// Revisions are written REV2, Rev_B, V3 or R1 as one word of the name.
std::optional<std::pair<std::string, int>> Revision(std::string_view folder) {
    const std::string lower = Lower(folder);
    std::optional<std::pair<std::string, int>> found;
    for (size_t k = 0; k < lower.size(); ++k) {
        const bool wordStart = k == 0 || !std::isalpha(static_cast<unsigned char>(lower[k - 1]));
        if (!wordStart) {
            continue;
        }
        size_t at = k;
        if (lower.compare(k, 3, "rev") == 0) {
            at = k + 3;
        } else if (lower[k] == 'v' || lower[k] == 'r') {
            at = k + 1;
        } else {
            continue;
        }
        if (at < lower.size() && (lower[at] == '_' || lower[at] == '-' || lower[at] == '.') &&
            at > k + 1) {
            ++at;
        }
        size_t end = at;
        int number = 0;
        if (at < lower.size() && std::isdigit(static_cast<unsigned char>(lower[at]))) {
            while (end < lower.size() && std::isdigit(static_cast<unsigned char>(lower[end])) &&
                   end - at < 6) {
                number = number * 10 + (lower[end] - '0');
                ++end;
            }
        } else if (at > k + 2 && at < lower.size() &&
                   std::isalpha(static_cast<unsigned char>(lower[at]))) {
            number = lower[at] - 'a' + 1;  // REVA, REV_B
            end = at + 1;
        } else {
            continue;
        }
        if (end < lower.size() && std::isalnum(static_cast<unsigned char>(lower[end]))) {
            continue;  // part of a longer word
        }
        if (found) {
            return std::nullopt;  // two numbers: no one revision
        }
        found = std::pair{lower.substr(0, at) + "#" + lower.substr(end), number};
    }
    return found;
}

}  // namespace

// Files of an archive inside the archive that equal loose files of the same name, apart
// from their line ends, are one file: the loose one is kept.
std::vector<const InputFile*> Summariser::WithoutInnerDuplicates(
    std::vector<const InputFile*> files) {
    std::vector<const InputFile*> kept;
    std::vector<std::string> dropped;
    for (const InputFile* file : files) {
        const bool inner = Contains(Lower(file->name), ".zip/");
        const auto same = [&](const InputFile* loose) {
            return loose != file && !Contains(Lower(loose->name), ".zip/") &&
                   BaseOf(loose->name) == BaseOf(file->name) &&
                   EqualButLineEnds(loose->data, file->data);
        };
        if (inner && std::any_of(files.begin(), files.end(), same)) {
            dropped.push_back(file->name);
        } else {
            kept.push_back(file);
        }
    }
    if (!dropped.empty()) {
        m_summary.warnings.push_back(
            {Warning::Kind::Duplicates, {}, double(dropped.size()), Join(dropped), {}});
    }
    return kept;
}

// Copper or outlines in folders of two sets (REV1/ and REV2/): one set is taken by a rule
// said in a warning, the others' files set aside; when no rule tells them apart, no value
// is taken (false).
bool Summariser::ChooseRevision() {
    std::vector<std::string> folders;
    for (const Read& read : m_all) {
        if (read.gerber &&
            (read.report.role == FileRole::Copper || read.report.role == FileRole::Profile)) {
            const std::string folder = FolderOf(read.input->name);
            if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
                folders.push_back(folder);
            }
        }
    }
    m_files.clear();
    if (folders.size() <= 1) {
        for (Read& read : m_all) {
            m_files.push_back(&read);
        }
        return true;
    }
    // Each set is the first folder below the folders' common part: "x/REV1/gerber/" and
    // "x/REV2/gerber/" are the sets "x/REV1/" and "x/REV2/", their drill folders included.
    size_t common = folders.front().size();
    for (const std::string& folder : folders) {
        size_t k = 0;
        while (k < common && k < folder.size() && folder[k] == folders.front()[k]) {
            ++k;
        }
        common = k;
    }
    common = folders.front().rfind('/', common == 0 ? 0 : common - 1) == std::string::npos
                 ? 0
                 : folders.front().rfind('/', common - 1) + 1;
    std::vector<std::string> sets;
    for (const std::string& folder : folders) {
        const size_t slash = folder.find('/', common);
        const std::string set = slash == std::string::npos ? folder : folder.substr(0, slash + 1);
        if (std::find(sets.begin(), sets.end(), set) == sets.end()) {
            sets.push_back(set);
        }
    }
    std::sort(sets.begin(), sets.end());
    const auto setOf = [&](std::string_view name) -> std::optional<size_t> {
        std::optional<size_t> best;
        for (size_t k = 0; k < sets.size(); ++k) {
            if (name.starts_with(sets[k]) && (!best || sets[k].size() > sets[*best].size())) {
                best = k;
            }
        }
        return best;
    };
    constexpr size_t kNone = size_t(-1);
    size_t chosen = kNone;
    int by = 0;
    // The highest revision, when the folders' names differ in nothing else.
    std::optional<std::string> stem;
    int highest = -1;
    bool revisions = true;
    for (size_t k = 0; k < sets.size() && revisions; ++k) {
        const auto revision = Revision(sets[k]);
        revisions = revision && (!stem || *stem == revision->first);
        if (revisions) {
            stem = revision->first;
            if (revision->second > highest) {
                highest = revision->second;
                chosen = k;
            } else if (revision->second == highest) {
                chosen = kNone;
                revisions = false;
            }
        }
    }
    if (!revisions) {
        chosen = kNone;
        // Else the newest creation date, when every copper file of every set has one.
        std::vector<std::string> newest(sets.size());
        bool dated = true;
        for (const Read& read : m_all) {
            if (read.gerber && read.report.role == FileRole::Copper) {
                const std::string date = CreationDate(read.input->data);
                const auto set = setOf(read.input->name);
                dated = dated && !date.empty() && set;
                if (dated) {
                    newest[*set] = std::max(newest[*set], date);
                }
            }
        }
        if (dated) {
            const auto top = std::max_element(newest.begin(), newest.end());
            if (std::count(newest.begin(), newest.end(), *top) == 1) {
                chosen = size_t(top - newest.begin());
                by = 1;
            }
        }
    }
    if (chosen == kNone) {
        m_summary.warnings.push_back({Warning::Kind::TwoRevisions, Join(sets), 0, {}, {}});
        m_drawingAside = sets;
        return false;
    }
    std::vector<std::string> aside;
    for (size_t k = 0; k < sets.size(); ++k) {
        if (k != chosen) {
            aside.push_back(sets[k]);
        }
    }
    m_drawingAside = aside;
    m_summary.warnings.push_back(
        {Warning::Kind::RevisionChosen, Join(aside), double(by), sets[chosen], {}});
    for (Read& read : m_all) {
        const auto set = setOf(read.input->name);
        if (!set || *set == chosen) {
            m_files.push_back(&read);
        } else {
            read.aside = true;
        }
    }
    return true;
}

}  // namespace varnock::fab::scan
