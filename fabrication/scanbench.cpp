// Times reading a board's files against its floor.
// Usage: varnock_scan_bench PATH [runs]   (default 20 runs; PATH an archive, folder or file)
//
// The floor is what no reader can avoid: reading the bytes from disk and inflating the
// archive. The scan adds reading every Gerber and drill file and finding the outline, layers
// and slots. Both are timed in the same run, best of `runs`, so the ratio holds on a busy
// machine too.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "fabrication/archive.h"
#include "fabrication/board.h"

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

}  // namespace

int main(int argc, char** argv) {
    using namespace varnock::fab;
    if (argc < 2) {
        std::fputs("usage: varnock_scan_bench PATH [runs]\n", stderr);
        return 2;
    }
    const std::vector<std::string> paths{argv[1]};
    int runs = 20;
    if (argc > 2) {
        std::from_chars(argv[2], argv[2] + std::char_traits<char>::length(argv[2]), runs);
    }
    bool ok = true;
    const double floor = BestMilliseconds(
        runs, [&] { ok = ok && std::holds_alternative<InputFiles>(ReadInputs(paths)); });
    const double scan = BestMilliseconds(
        runs, [&] { ok = ok && std::holds_alternative<BoardSummary>(ScanBoard(paths)); });
    if (!ok) {
        std::fputs((std::string(argv[1]) + " cannot be read\n").c_str(), stderr);
        return 1;
    }
    const std::string report = "floor (read and inflate): " + Fixed(floor) +
                               " ms\nscan: " + Fixed(scan) + " ms\nratio: " + Fixed(scan / floor) +
                               "\n";
    return std::fputs(report.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
}
