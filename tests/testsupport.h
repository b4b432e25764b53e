#pragma once
// What the tests share: a form filled from a table of box texts and priced, varnock-quote run
// in memory, a temporary folder, and zip archives built on the spot.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <zip.h>

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/quotetool.h"
#include "pricing/engine.h"
#include "pricing/headlessform.h"

// Lets GoogleTest print QStrings in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace varnock::testing {

using BoxTexts = std::vector<std::pair<int, const char16_t*>>;

// Sets the given box texts on a form.
inline void Fill(FormView& form, const BoxTexts& texts) {
    for (const auto& [control, text] : texts) {
        form.setControlText(control, QString::fromUtf16(text));
    }
}

// The texts of a table row as a QStringList.
inline QStringList Texts(const std::vector<const char16_t*>& texts) {
    QStringList list;
    for (const char16_t* t : texts) {
        list << QString::fromUtf16(t);
    }
    return list;
}

struct QuoteRun {
    QuoteOutcome outcome;
    QuoteRecord record;
    HeadlessForm form;
    QStringList messages;

    QString box(int control) const { return form.controlText(control); }
};

// A fresh form with the given texts, priced once under `list`.
inline QuoteRun Quote(const BoxTexts& texts, const PriceList& list = BuiltInPriceList()) {
    QuoteRun run{QuoteOutcome::Stopped, {}, {}, {}};
    Fill(run.form, texts);
    MessageList sink;
    run.outcome = ComputeQuote(run.record, run.form, sink, list);
    run.messages = sink.messages;
    return run;
}

// ---- A temporary folder, removed with everything in it -------------------------------------

class TemporaryFolder {
public:
    TemporaryFolder() {
        char pattern[] = "/tmp/varnock-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        m_path = made ? made : "";
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // A file in the folder, as Qt names it.
    QString file(const QString& name) const {
        return QString::fromStdString((m_path / name.toStdString()).string());
    }

private:
    std::filesystem::path m_path;
};

// ---- varnock-quote in memory ---------------------------------------------------------------

struct ToolRun {
    int status = 0;
    QByteArray out;
    QByteArray err;

    QString outText() const { return QString::fromUtf8(out); }
    QString errText() const { return QString::fromUtf8(err); }
    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
};

// Runs a tool's `run` function with `arguments` (without the program name) and `input` on
// standard input.
template <class Run>
ToolRun RunInMemory(Run run, const QStringList& arguments, const QByteArray& input) {
    QByteArray inBytes = input;
    QBuffer in(&inBytes);
    in.open(QIODevice::ReadOnly);
    ToolRun result;
    QBuffer out(&result.out);
    QBuffer err(&result.err);
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    result.status = run(arguments, in, out, err);
    return result;
}

// varnock-quote with `arguments` (without the program name) and `input` on standard input.
inline ToolRun RunTool(const QStringList& arguments, const QByteArray& input = {}) {
    return RunInMemory(cli::Run, arguments, input);
}

// The same, with what it wrote as text.
struct TextToolRun {
    int status;
    QString out;
    QString err;
};

inline TextToolRun RunToolText(const QStringList& arguments) {
    const ToolRun run = RunTool(arguments);
    return {run.status, run.outText(), run.errText()};
}

// ---- Zip archives ----------------------------------------------------------------------------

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
    const TemporaryFolder folder;
    const std::filesystem::path path = folder.path() / "made.zip";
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
    return ReadFileBytes(path);
}

}  // namespace varnock::testing
