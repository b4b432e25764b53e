#pragma once
// Zip archives made for tests with libzip, entries deflated (or encrypted on request).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace varnock::testing {

struct ZipEntry {
    std::string name;
    std::string data;
    bool encrypted = false;
    bool stored = false;  // kept as it is, not deflated
};

inline std::string ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string MakeZip(const std::vector<ZipEntry>& entries) {
    if (entries.empty()) {
        // libzip writes no file for an empty archive: the bare end record is one.
        return std::string("PK\x05\x06", 4) + std::string(18, '\0');
    }
    char pattern[] = "/tmp/varnock-zip-XXXXXX";
    const std::filesystem::path dir = mkdtemp(pattern);
    const std::filesystem::path path = dir / "made.zip";
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr);
    for (const ZipEntry& entry : entries) {
        zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
        const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, 0);
        EXPECT_GE(index, 0);
        if (entry.stored) {
            EXPECT_EQ(zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0), 0);
        }
        if (entry.encrypted) {
            EXPECT_EQ(
                zip_file_set_encryption(archive, zip_uint64_t(index), ZIP_EM_AES_256, "secret"), 0);
        }
    }
    EXPECT_EQ(zip_close(archive), 0);
    std::string bytes = ReadFileBytes(path);
    std::filesystem::remove_all(dir);
    return bytes;
}

}  // namespace varnock::testing
