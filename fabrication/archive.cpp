/*
 * Gathers input files from the paths given. Folders are walked, regular files are read, and ZIP
 * archives are opened with libzip so that their entries can be taken; an archive found inside an
 * archive is opened too, but only one level deep. A single Budget, passed through every call of
 * one ReadZip or ReadInputs, counts files and bytes against ReadLimits, so the limits hold across
 * all folders and archives together. Limit breaches and unreadable top-level inputs return a
 * ReadProblem and stop the reading. Damaged or encrypted entries, unopenable subfolders and links
 * are recorded in setAside, junk and too-deep archives in skipped, and reading goes on.
 */
#include "archive.h"

#include <unistd.h>

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

namespace varnock::fab {

namespace {

namespace fs = std::filesystem;

// The stack buffer size shared by Inflate and ReadRegularFile, so a file is read 64 KiB at a time.
constexpr size_t kChunk = 64 * 1024;
// A folder at depth 5 below the one given is not entered. Files are therefore found at most six
// path components down, as in "a/b/c/d/e/f.gbr".
constexpr int kMaxFolderDepth = 6;

// Letters are compared case-blind, so "BOARD.ZIP" ends with ".zip".
bool EndsWithNoCase(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() &&
           std::equal(tail.begin(), tail.end(), text.end() - tail.size(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

std::string_view BaseOf(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Files that archivers add beside the real ones.
bool IsJunk(std::string_view name) {
    // `name` is the full entry or relative path, so a __MACOSX folder is caught at any depth. The
    // file-name checks use only the last component.
    const std::string_view base = BaseOf(name);
    return name.starts_with("__MACOSX/") || name.find("/__MACOSX/") != std::string_view::npos ||
           base.starts_with("._") || base == ".DS_Store" || base == "Thumbs.db";
}

// Holds only a reference to the limits. The counts grow across every nested call for one read.
struct Budget {
    const ReadLimits& limits;
    size_t files = 0;
    size_t bytes = 0;
};

using Outcome = std::optional<ReadProblem>;

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The count is raised before the file is stored. With maxFiles at 100, the 101st file returns
// TooManyFiles and is not kept.
Outcome Take(InputFiles& into, std::string name, std::string data, Budget& budget) {
    if (++budget.files > budget.limits.maxFiles) {
        return ReadProblem{ReadProblem::Kind::TooManyFiles, std::move(name), {}};
    }
    into.files.push_back(InputFile{std::move(name), std::move(data)});
    return std::nullopt;
}

// Inflates one entry, counting every byte against the limits rather than trusting the sizes
// the archive declares.
std::variant<std::string, ReadProblem> Inflate(zip_t* archive, zip_uint64_t index,
                                               const std::string& where, Budget& budget) {
    using Kind = ReadProblem::Kind;
    // The entry is looked up first so that encryption is found before any read is tried.
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0) {
        return ReadProblem{Kind::Corrupt, where, zip_strerror(archive)};
    }
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
        return ReadProblem{Kind::Encrypted, where, {}};
    }
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive, index, 0));
    if (!entry) {
        const int code = zip_error_code_zip(zip_get_error(archive));
        if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD) {
            return ReadProblem{Kind::Encrypted, where, {}};
        }
        return ReadProblem{Kind::Corrupt, where, zip_strerror(archive)};
    }
    // The compressed size is at least 1 and defaults to 1 when unknown. An entry of unknown size
    // therefore stops as soon as it passes both ratioFloor and maxRatio bytes.
    const double compressed =
        (stat.valid & ZIP_STAT_COMP_SIZE) ? double(std::max<zip_uint64_t>(stat.comp_size, 1)) : 1;
    std::string data;
    char chunk[kChunk];
    for (;;) {
        const zip_int64_t got = zip_fread(entry.get(), chunk, sizeof chunk);
        if (got < 0) {
            return ReadProblem{Kind::Corrupt, where, zip_file_strerror(entry.get())};
        }
        if (got == 0) {
            break;
        }
        data.append(chunk, size_t(got));
        budget.bytes += size_t(got);
        // The per-file limit is checked before the total. A single oversized entry reports
        // FileTooLarge, even when it also pushes the total over.
        if (data.size() > budget.limits.maxFileBytes) {
            return ReadProblem{Kind::FileTooLarge, where, {}};
        }
        if (budget.bytes > budget.limits.maxTotalBytes) {
            return ReadProblem{Kind::TotalTooLarge, where, {}};
        }
        // Entries no larger than ratioFloor pass whatever their ratio, so small files that
        // compress very well are not refused.
        if (data.size() > budget.limits.ratioFloor &&
            double(data.size()) > budget.limits.maxRatio * compressed) {
            return ReadProblem{Kind::RatioTooHigh, where, {}};
        }
    }
    return data;
}

Outcome ReadZipInto(std::string_view bytes, const std::string& archiveName,
                    const std::string& prefix, int depth, Budget& budget, InputFiles& into) {
    using Kind = ReadProblem::Kind;
    zip_error_t error;
    zip_error_init(&error);
    // A freep of 0 means libzip does not free `bytes`. The bytes outlive the archive because the
    // archive is discarded when this function returns.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        ReadProblem problem{Kind::Corrupt, archiveName, zip_error_strerror(&error)};
        zip_error_fini(&error);
        return problem;
    }
    // No ZIP_CHECKCONS: it also refuses valid archives whose entries carry their CRC and sizes
    // in a data descriptor after the data. Damage is still found: every entry's CRC is checked
    // as it is read, and every byte is counted against the limits.
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        // A failed open leaves the source to the caller, so it is freed here.
        zip_source_free(source);
        const int code = zip_error_code_zip(&error);
        ReadProblem problem{Kind::Corrupt, archiveName, zip_error_strerror(&error)};
        zip_error_fini(&error);
        // NotZip is reported only when the ZIP signature is missing. Bytes that start with "PK"
        // but do not open stay Corrupt.
        if (code == ZIP_ER_NOZIP && !LooksLikeZip(bytes)) {
            return ReadProblem{Kind::NotZip, archiveName, {}};
        }
        return problem;
    }
    zip_error_fini(&error);

    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    // Entries are capped at four times maxFiles before any is read, because folders and junk take
    // entries without counting as files.
    if (entries < 0 || zip_uint64_t(entries) > 4 * budget.limits.maxFiles) {
        return ReadProblem{Kind::TooManyFiles, archiveName, {}};
    }
    // Remembered so that the top-level archive can tell whether it added any file itself.
    const size_t before = into.files.size();
    for (zip_uint64_t index = 0; index < zip_uint64_t(entries); ++index) {
        // The name's own bytes: UTF-8, or on Chinese systems GBK, which the display decodes
        // (libzip's guess would read GBK as CP437).
        const char* raw = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
        if (!raw) {
            return ReadProblem{Kind::Corrupt, archiveName, zip_strerror(archive.get())};
        }
        // Inside a nested archive the prefix is the outer entry's name plus '/'. For example,
        // "inner.zip" holding "top.gbr" gives "inner.zip/top.gbr".
        const std::string name = prefix + raw;
        if (name.ends_with('/')) {
            continue;  // a folder
        }
        if (IsJunk(raw)) {
            into.skipped.push_back(name);
            continue;
        }
        auto data = Inflate(archive.get(), index, archiveName + ":" + raw, budget);
        if (auto* problem = std::get_if<ReadProblem>(&data)) {
            // One entry with a password or damage does not spoil the others: it is set aside
            // and said. Limits still end the reading.
            if (problem->kind == Kind::Encrypted || problem->kind == Kind::Corrupt) {
                into.setAside.push_back(ReadProblem{problem->kind, name, problem->detail});
                continue;
            }
            return std::move(*problem);
        }
        std::string& bytesOfEntry = std::get<std::string>(data);
        // An entry counts as an archive by its name or by its signature, so a ".zip" entry that is
        // not a ZIP is still tried as one.
        if (EndsWithNoCase(name, ".zip") || LooksLikeZip(bytesOfEntry)) {
            // Depth above 0 means this is already a nested archive. Archives inside it are listed
            // as skipped, not opened.
            if (depth > 0) {
                into.skipped.push_back(name);
                continue;
            }
            if (auto problem =
                    ReadZipInto(bytesOfEntry, name, name + "/", depth + 1, budget, into)) {
                // A nested archive that is damaged, not a ZIP or locked is recorded in setAside
                // under its own name. Limit problems end the whole read.
                if (problem->kind == Kind::Corrupt || problem->kind == Kind::NotZip ||
                    problem->kind == Kind::Encrypted) {
                    into.setAside.push_back(ReadProblem{problem->kind, name, problem->detail});
                    continue;
                }
                return problem;
            }
            continue;
        }
        if (auto problem = Take(into, name, std::move(bytesOfEntry), budget)) {
            return problem;
        }
    }
    // Only the top level decides emptiness, since a nested archive adds to the same `into.files`.
    if (depth == 0 && into.files.size() == before) {
        // Nothing readable: the first reason an entry could not be read is the archive's.
        if (!into.setAside.empty()) {
            // The first entry of setAside is reported with the archive's name in front.
            ReadProblem first = into.setAside.front();
            first.file = archiveName + ":" + first.file;
            return first;
        }
        return ReadProblem{Kind::Empty, archiveName, {}};
    }
    return std::nullopt;
}

std::string SystemReason(int code) {
    return std::generic_category().message(code);
}

// A regular file's bytes, at most one more than the per-file limit.
std::variant<std::string, ReadProblem> ReadRegularFile(const fs::path& path, Budget& budget) {
    using Kind = ReadProblem::Kind;
    const std::string name = path.string();
    // A file that says it is empty is not opened: the kernel's files under /proc say so, and
    // some of them (kmsg) wait forever when read.
    std::error_code error;
    if (fs::file_size(path, error) == 0 && !error) {
        return std::string();
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(name.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) {
        return ReadProblem{Kind::CannotRead, name, SystemReason(errno)};
    }
    std::string data;
    char chunk[kChunk];
    for (;;) {
        // A short read means either end of file or an error, and ferror tells the two apart. The
        // limits are checked after each chunk, so at most one chunk past the limit is read.
        const size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        data.append(chunk, got);
        budget.bytes += got;
        if (data.size() > budget.limits.maxFileBytes) {
            return ReadProblem{Kind::FileTooLarge, name, {}};
        }
        if (budget.bytes > budget.limits.maxTotalBytes) {
            return ReadProblem{Kind::TotalTooLarge, name, {}};
        }
        if (got < sizeof chunk) {
            if (std::ferror(file.get())) {
                return ReadProblem{Kind::CannotRead, name, SystemReason(errno)};
            }
            break;
        }
    }
    return data;
}

Outcome ReadOnePath(const fs::path& path, const std::string& shownName, bool prefixArchive,
                    Budget& budget, InputFiles& into) {
    // The whole file is read first, and only then checked for being an archive.
    auto data = ReadRegularFile(path, budget);
    if (auto* problem = std::get_if<ReadProblem>(&data)) {
        return std::move(*problem);
    }
    std::string& bytes = std::get<std::string>(data);
    // With `prefixArchive`, entries are named after the archive, as in "job.zip/top.gbr". Without
    // it, they keep their bare names.
    if (LooksLikeZip(bytes) || EndsWithNoCase(shownName, ".zip")) {
        return ReadZipInto(bytes, path.string(), prefixArchive ? shownName + "/" : std::string(), 0,
                           budget, into);
    }
    return Take(into, shownName, std::move(bytes), budget);
}

Outcome ReadFolder(const fs::path& folder, Budget& budget, InputFiles& into) {
    using Kind = ReadProblem::Kind;
    std::error_code error;
    // Subfolders that deny permission are passed over by the iterator. A failure to open `folder`
    // itself is reported through `error`.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                        error);
    if (error) {
        return ReadProblem{Kind::CannotRead, folder.string(), error.message()};
    }
    std::vector<fs::path> found;
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) {
            return ReadProblem{Kind::CannotRead, folder.string(), error.message()};
        }
        // symlink_status describes a link as a link instead of its target.
        const fs::file_status status = it->symlink_status(error);
        if (error) {
            return ReadProblem{Kind::CannotRead, it->path().string(), error.message()};
        }
        if (fs::is_directory(status)) {
            // A subfolder that cannot be opened is set aside, said, and the rest is read.
            if (access(it->path().c_str(), R_OK | X_OK) != 0) {
                into.setAside.push_back({Kind::CannotRead, it->path().string(),
                                         std::generic_category().message(errno)});
                it.disable_recursion_pending();
            } else if (it.depth() + 1 >= kMaxFolderDepth) {
                it.disable_recursion_pending();
            }
        }
        if (fs::is_symlink(status)) {
            // Never followed (it may lead out of the folder), but never dropped unsaid.
            into.setAside.push_back(
                {Kind::Link, it->path().lexically_relative(folder).generic_string(), {}});
        }
        if (fs::is_regular_file(status)) {
            found.push_back(it->path());
            // Files are counted while walking, so a huge tree stops before any file is read.
            if (found.size() > budget.limits.maxFiles) {
                return ReadProblem{Kind::TooManyFiles, folder.string(), {}};
            }
        }
    }
    if (error) {
        return ReadProblem{Kind::CannotRead, folder.string(), error.message()};
    }
    // Paths are sorted so that files are read, and named, in the same order on every run.
    std::sort(found.begin(), found.end());
    for (const fs::path& path : found) {
        // Names are relative to the folder and use '/', as in "gerbers/top.gbr".
        const std::string name = path.lexically_relative(folder).generic_string();
        if (IsJunk(name)) {
            into.skipped.push_back(name);
            continue;
        }
        if (auto problem = ReadOnePath(path, name, true, budget, into)) {
            return problem;
        }
    }
    return std::nullopt;
}

}  // namespace

// These are the signature of a ZIP local file header and the signature of the
// end-of-central-directory record that an archive with no entries begins with.
bool LooksLikeZip(std::string_view bytes) {
    return bytes.starts_with(std::string_view("PK\x03\x04", 4)) ||
           bytes.starts_with(std::string_view("PK\x05\x06", 4));
}

std::variant<InputFiles, ReadProblem> ReadZip(std::string_view bytes, const std::string& name,
                                              const ReadLimits& limits) {
    // ReadZip gets a fresh budget of its own, and the bytes are reported under `name` alone, with
    // no prefix.
    Budget budget{limits};
    InputFiles files;
    if (auto problem = ReadZipInto(bytes, name, {}, 0, budget, files)) {
        return std::move(*problem);
    }
    return files;
}

std::variant<InputFiles, ReadProblem> ReadInputs(const std::vector<std::string>& paths,
                                                 const ReadLimits& limits) {
    using Kind = ReadProblem::Kind;
    Budget budget{limits};
    InputFiles files;
    for (const std::string& name : paths) {
        const fs::path path(name);
        std::error_code error;
        // fs::status follows links, so a path given directly may be a link to a file or a folder.
        const fs::file_status status = fs::status(path, error);
        if (error) {
            return ReadProblem{Kind::CannotRead, name, error.message()};
        }
        Outcome problem;
        if (fs::is_directory(status)) {
            problem = ReadFolder(path, budget, files);
        } else if (fs::is_regular_file(status)) {
            // Archive entries carry the archive's name only when several paths were given.
            problem = ReadOnePath(path, path.filename().string(), paths.size() > 1, budget, files);
        } else {
            problem = ReadProblem{Kind::NotAFile, name, {}};
        }
        if (problem) {
            return std::move(*problem);
        }
    }
    if (!paths.empty()) {
        // "/tmp/job.zip" gives "job". "boards/" normalises to a path with no file name, so its
        // parent "boards" is used and gives "boards".
        const fs::path first = fs::path(paths.front()).lexically_normal();
        files.baseName = (first.has_filename() ? first : first.parent_path()).stem().string();
    }
    // Inputs that produced no file at all are reported as Empty, under the first path given, or
    // with no name when no path was given.
    if (files.files.empty()) {
        return ReadProblem{Kind::Empty, paths.empty() ? std::string() : paths.front(), {}};
    }
    return files;
}

}  // namespace varnock::fab
