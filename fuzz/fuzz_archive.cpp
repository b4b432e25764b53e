// The archive reader and the board summary on any bytes: an archive gives files or a problem,
// never a crash, a hang or more memory than its limits; the summary of whatever it gives has
// finite, non-negative values, and its picture stays within its byte limit.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fabrication/archive.h"
#include "fabrication/board.h"
#include "fabrication/picture.h"

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

bool Finite(double value) {
    return std::isfinite(value) && value >= 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varnock::fab;
    ReadLimits limits;
    limits.maxFiles = 50;
    limits.maxFileBytes = 1u << 20;
    limits.maxTotalBytes = 4u << 20;
    const auto read =
        ReadZip(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.zip", limits);
    const auto* files = std::get_if<InputFiles>(&read);
    if (!files) {
        return 0;
    }
    size_t total = 0;
    for (const InputFile& file : files->files) {
        Check(file.data.size() <= limits.maxFileBytes, "a file beyond its limit");
        total += file.data.size();
    }
    Check(files->files.size() <= limits.maxFiles, "more files than the limit");
    Check(total <= limits.maxTotalBytes, "more bytes than the limit");

    const BoardSummary summary = Summarise(*files);
    if (summary.size) {
        Check(Finite(summary.size->value.length) && Finite(summary.size->value.width) &&
                  summary.size->value.length >= summary.size->value.width,
              "size not finite or length shorter than width");
    }
    if (summary.shape) {
        Check(Finite(summary.shape->value.cncLength), "CNC length not finite");
    }
    if (summary.slotLength) {
        Check(Finite(summary.slotLength->value), "slot length not finite");
    }
    Check(summary.files.size() == files->files.size(), "a file without a role");
    PictureTexts texts;
    texts.title = "<&\"";
    const std::string picture = DrawPicture(summary, texts, {100'000, 2'000});
    Check(picture.size() <= 100'000, "a picture beyond its byte limit");
    return 0;
}
