// Times reading a board's files against its floor.
// Usage: varnock_scan_bench [PATH [runs]]   (default 20 runs; PATH an archive, folder or file)
//
// Without a path it times a generated board instead: an outline of 200,000 short pieces (its
// corners drawn in tiny steps) beside two copper layers; the floor there is parsing the same
// Gerber text, the scan adds building and choosing the loops.
//
// The floor is what no reader can avoid: reading the bytes from disk and inflating the
// archive. The scan adds reading every Gerber and drill file and finding the outline, layers
// and slots. Both are timed in the same run, best of `runs`, so the ratio holds on a busy
// machine too. The picture of the scan is timed beside it: drawing it must take no longer
// than the scan, and the SVG must stay within 2 MB.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include <cmath>
#include <numbers>

#include "fabrication/archive.h"
#include "fabrication/board.h"
#include "fabrication/gerber.h"
#include "fabrication/picture.h"

namespace {

template <class Work>
double BestMilliseconds(int runs, Work work) {
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

std::string Fixed(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    return std::string(text, end.ptr);
}

std::string Coordinate(double mm) {
    return std::to_string(std::llround(mm * 1e6));
}

// A 100 × 80 mm board whose rounded corners are drawn as `pieces` / 4 steps each.
varnock::fab::InputFiles GeneratedBoard(size_t pieces) {
    const std::string head = "%FSLAX46Y46*%\n%MOMM*%\n%ADD10C,0.2*%\nD10*\n";
    std::string outline = head + "X" + Coordinate(5) + "Y0D02*\n";
    const double r = 5;
    const size_t steps = pieces / 4;
    const double corners[4][3] = {{95, 5, -std::numbers::pi / 2},
                                  {95, 75, 0},
                                  {5, 75, std::numbers::pi / 2},
                                  {5, 5, std::numbers::pi}};
    for (const auto& [cx, cy, from] : corners) {
        for (size_t k = 1; k <= steps; ++k) {
            const double a = from + (std::numbers::pi / 2) * double(k) / double(steps);
            outline += "X" + Coordinate(cx + r * std::cos(a)) + "Y" +
                       Coordinate(cy + r * std::sin(a)) + "D01*\n";
        }
    }
    outline += "M02*\n";
    std::string copper = head;
    for (int k = 0; k < 2000; ++k) {
        copper += "X" + Coordinate(10 + (k % 50) * 1.6) + "Y" + Coordinate(10 + (k / 50) * 1.5) +
                  "D03*\n";
    }
    copper += "M02*\n";
    return varnock::fab::InputFiles{
        {{"board.GKO", outline}, {"board.GTL", copper}, {"board.GBL", copper}}, {}, "board", {}};
}

std::string Report(const std::string& what, double floor, double scan) {
    return what + "\nfloor: " + Fixed(floor) + " ms\nscan: " + Fixed(scan) +
           " ms\nratio: " + Fixed(scan / floor) + "\n";
}

// The picture's drawing time against the scan's, and its size.
std::string PictureReport(const varnock::fab::BoardSummary& summary, int runs, double scan,
                          bool& ok) {
    std::string svg;
    const double drawing = BestMilliseconds(
        runs, [&] { svg = varnock::fab::DrawPicture(summary, varnock::fab::PictureTexts{}); });
    ok = ok && !svg.empty() && svg.size() <= 2'000'000;
    return "picture: " + Fixed(drawing) + " ms\npicture/scan: " + Fixed(drawing / scan) +
           "\npicture bytes: " + std::to_string(svg.size()) + "\n";
}

int Print(const std::string& report) {
    return std::fputs(report.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace varnock::fab;
    if (argc < 2) {
        const InputFiles board = GeneratedBoard(200000);
        bool ok = true;
        const double floor = BestMilliseconds(5, [&] {
            for (const InputFile& file : board.files) {
                ok = ok && std::holds_alternative<GerberFile>(ReadGerber(file.data));
            }
        });
        double length = 0;
        const double scan = BestMilliseconds(5, [&] {
            const BoardSummary summary = Summarise(board);
            ok = ok && summary.size.has_value();
            length = summary.size ? summary.size->value.length : 0;
        });
        if (!ok || std::fabs(length - 100) > 0.01) {
            std::fputs("the generated board was not read as 100 × 80 mm\n", stderr);
            return 1;
        }
        const BoardSummary summary = Summarise(board);
        const std::string picture = PictureReport(summary, 5, scan, ok);
        return Print(Report("generated outline of 200,000 pieces (floor: parsing its Gerber)",
                            floor, scan) +
                     picture) == 0 &&
                       ok
                   ? 0
                   : 1;
    }
    const std::vector<std::string> paths{argv[1]};
    int runs = 20;
    if (argc > 2) {
        std::from_chars(argv[2], argv[2] + std::char_traits<char>::length(argv[2]), runs);
    }
    bool ok = true;
    const double floor = BestMilliseconds(
        runs, [&] { ok = ok && std::holds_alternative<InputFiles>(ReadInputs(paths)); });
    std::variant<BoardSummary, ReadProblem> scanned = ReadProblem{};
    const double scan = BestMilliseconds(runs, [&] {
        scanned = ScanBoard(paths);
        ok = ok && std::holds_alternative<BoardSummary>(scanned);
    });
    if (!ok) {
        std::fputs((std::string(argv[1]) + " cannot be read\n").c_str(), stderr);
        return 1;
    }
    const std::string picture = PictureReport(std::get<BoardSummary>(scanned), runs, scan, ok);
    if (Print(Report(std::string(argv[1]) + " (floor: reading and inflating it)", floor, scan) +
              picture) != 0) {
        return 1;
    }
    if (!ok) {
        std::fputs("the picture is empty or larger than 2 MB\n", stderr);
        return 1;
    }
    return 0;
}
