#pragma once
// The files of a board as the customer hands them over: a zip archive, a folder, or a few
// files. Everything is read into memory under fixed limits, so that a hostile archive (a zip
// bomb, a size header that lies, thousands of entries) cannot exhaust the machine. Nothing is
// ever written to disk, and no name inside an archive is used as a path.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varnock::fab {

// One file of the board: its name (the path inside the archive, or the file's name) and its
// bytes.
struct InputFile {
    std::string name;
    std::string data;
};

struct ReadLimits {
    size_t maxFiles = 2000;             // files taken in all
    size_t maxFileBytes = 64u << 20;    // one file, once inflated
    size_t maxTotalBytes = 256u << 20;  // all files together
    double maxRatio = 200;              // inflated to compressed, for entries over 1 MiB
    size_t ratioFloor = 1u << 20;       // entries up to this size may compress as they like
};

struct ReadProblem {
    enum class Kind {
        CannotRead,     // the system refused the file; `detail` says why
        NotZip,         // a name ending in .zip that holds something else
        Empty,          // an archive without files
        Encrypted,      // an entry needs a password
        TooManyFiles,   // beyond ReadLimits::maxFiles
        FileTooLarge,   // one file beyond ReadLimits::maxFileBytes
        TotalTooLarge,  // beyond ReadLimits::maxTotalBytes
        RatioTooHigh,   // a zip bomb: an entry inflates far beyond its compressed size
        Corrupt,        // a damaged or truncated archive or entry; `detail` says why
        NotAFile,       // a device, pipe or socket
        Link,           // a symbolic link inside a folder, not followed
        NoBoardFiles,   // files were read, but none is a Gerber or drill file
        TooManyShapes,  // the files hold more path pieces than any board (kMaxScanPieces)
        Cancelled,      // the caller stopped the scan
    } kind;
    std::string file;    // the archive or file concerned (and the entry, after a colon)
    std::string detail;  // the system's or libzip's own words, when there are any
};

// Files kept, and what was left aside without reading (folders, __MACOSX and "._" junk, an
// archive inside an archive inside an archive).
struct InputFiles {
    std::vector<InputFile> files;
    std::vector<std::string> skipped;
    std::string baseName;  // the archive's or folder's name, or the first file's, without
                           // its extension (ReadInputs only)
    // Entries that could not be read (a password, damage) inside an archive whose other files
    // were read: set aside, each with why.
    std::vector<ReadProblem> setAside;
};

// The files of a zip archive in memory. An archive inside it (one level) is opened in turn;
// its files are named "inner.zip/name".
std::variant<InputFiles, ReadProblem> ReadZip(std::string_view bytes, const std::string& name,
                                              const ReadLimits& limits = {});

// The files behind `paths`: each path a zip archive, a folder (read to six levels down; links
// are not followed but set aside with a warning, as is a subfolder that cannot be read) or a
// single file.
std::variant<InputFiles, ReadProblem> ReadInputs(const std::vector<std::string>& paths,
                                                 const ReadLimits& limits = {});

// Whether bytes begin as a zip archive does.
bool LooksLikeZip(std::string_view bytes);

}  // namespace varnock::fab
