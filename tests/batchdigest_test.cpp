// The batch's whole output for a large generated input, compared with the digest of the output
// the tool gave before its batch path was made faster: not one byte may change.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <random>

#include "pricing/pricelistfile.h"
#include "quoting/batch.h"
#include "testsupport.h"

namespace varnock::quoting {
namespace {

// Lines of every kind a batch meets: boards with every list entry and typed texts, numbers as
// strings and as JSON numbers, ids of every JSON type, escapes, blank lines, malformed lines,
// unknown fields and wrong value types.
QByteArray GeneratedBatch(int lines) {
    static const char* const kKeys[] = {"material",   "thickness", "layers",   "finish",    "via",
                                        "silkLayers", "silkInk",   "maskInk",  "line",      "hole",
                                        "outline",    "orderType", "fileName", "fileFormat"};
    static const char* const kTexts[] = {"FR-4",
                                         "fr-4",
                                         "1.6",
                                         "0.8",
                                         "双面",
                                         "单面",
                                         "4 层",
                                         "6 层",
                                         "8 层",
                                         "8层",
                                         "有铅喷锡",
                                         "无铅喷锡",
                                         "镀金",
                                         "电金手指/有铅喷锡",
                                         "电金手指/无铅喷锡",
                                         "过孔盖油",
                                         "单面字符",
                                         "双面字符",
                                         "黑字",
                                         "蓝油",
                                         "0.2/0.2",
                                         "0.15/0.15",
                                         "0.3/0.8",
                                         "0.3/0.6",
                                         "直角直边",
                                         "非直角直边",
                                         "样板",
                                         "直接批量",
                                         "后续订购",
                                         "主板 V2",
                                         "a\\\"b",
                                         "\\u4e2d\\n",
                                         "GERBER"};
    static const char* const kNumbers[] = {"100", "80",  "0",   "-5",     "12abc",
                                           "1e3", "0.5", "250", "399.99", "1e400",
                                           "",    " 7",  "abc", "1.5e-3"};
    static const char* const kJsonNumbers[] = {
        "100", "80.5", "0", "-0", "1e2", "3.25", "9007199254740993", "-12", "1.0", "5e-324"};
    static const char* const kIds[] = {
        "7",    "-0",   "\"A-1\"",    "9007199254740993", "1.50", "{\"o\": [1, 2]}",
        "null", "true", "\"\\u0041\""};
    static const char* const kBroken[] = {"[1,2]",
                                          "not json",
                                          "{\"length\":}",
                                          "{\"colour\":1}",
                                          "{\"width\":true}",
                                          "{\"length\":[1]}",
                                          "",
                                          "   ",
                                          "{\"length\":1,}",
                                          "{\"id\":1,\"id\":2}"};
    // A fixed seed makes the 60000 lines identical on every run; std::mt19937's sequence is fixed
    // by the standard, which the recorded digests depend on.
    std::mt19937 random(20261217);
    const auto pick = [&](const auto& array) {
        // Picks one element uniformly enough for the test; the element count is taken from the
        // array's size.
        return array[random() % (sizeof array / sizeof array[0])];
    };
    QByteArray input;
    for (int i = 0; i < lines; ++i) {
        // About one line in thirteen is taken whole from the malformed list, so blank and broken
        // lines are spread through the batch.
        if (random() % 13 == 0) {
            input += pick(kBroken);
            input += '\n';
            continue;
        }
        QByteArray line = "{";
        // Half the lines carry an id, so lines with and without one both reach the output.
        if (random() % 2) {
            line += "\"id\":" + QByteArray(pick(kIds)) + ",";
        }
        // Each numeric field is left out one time in four; a present one is a JSON string half the
        // time and a bare JSON number otherwise.
        for (const char* key : {"length", "width", "quantity", "cnc", "slot"}) {
            if (random() % 4 == 0) {
                continue;
            }
            line += "\"" + QByteArray(key) + "\":";
            if (random() % 2) {
                line += "\"" + QByteArray(pick(kNumbers)) + "\",";
            } else {
                line += QByteArray(pick(kJsonNumbers)) + ",";
            }
        }
        // Adds zero to three text fields; the same key can be drawn twice on one line.
        for (int k = int(random() % 4); k > 0; --k) {
            line += "\"" + QByteArray(pick(kKeys)) + "\": \"" + pick(kTexts) + "\",";
        }
        if (random() % 10 == 0) {
            line += "\"total\":\"" + QByteArray(pick(kNumbers)) + "\",";
        }
        // A line with no field at all stays "{" and becomes "{}"; otherwise the trailing comma is
        // removed so the object is well formed.
        if (line.endsWith(',')) {
            line.chop(1);
        }
        input += line + "}\n";
    }
    return input;
}

// The error stream is written to an in-memory buffer and dropped; only the answers on the output
// stream are returned.
QByteArray BatchOutput(const QByteArray& input, int threads,
                       const PriceList& list = BuiltInPriceList()) {
    QByteArray in = input, output;
    QBuffer inDevice(&in), out(&output), err;
    inDevice.open(QIODevice::ReadOnly);
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    RunBatch(inDevice, out, err, list, threads);
    return output;
}

QByteArray Fixture(const char* name) {
    QFile fixture(QStringLiteral(VARNOCK_FIXTURES "/") + QString::fromLatin1(name));
    EXPECT_TRUE(fixture.open(QIODevice::ReadOnly)) << name;
    // Trimming removes the fixture file's trailing newline, which would otherwise never match a
    // bare hex digest.
    return fixture.readAll().trimmed();
}

// A short digest of one answer line: enough to find the first line that changed.
QByteArray LineDigest(QByteArrayView line) {
    // Eight hex digits are the first four bytes of the line's SHA-256, short enough for a fixture
    // file of 60000 lines.
    return QCryptographicHash::hash(line, QCryptographicHash::Sha256).toHex().left(8);
}

// Compares the output with the recorded digests; on a difference, says which line differs
// first, with its board and its answer.
void ExpectAsRecorded(const QByteArray& input, const QByteArray& output, const char* what) {
    // The full digest is printed on every run, so after a deliberate change it can be copied into
    // batch_digest.txt.
    const QByteArray digest = QCryptographicHash::hash(output, QCryptographicHash::Sha256).toHex();
    std::printf("SHA-256 of the output (%s): %s\n", what, digest.constData());
    if (digest == Fixture("batch_digest.txt")) {
        return;
    }
    // The recorded lines are split exactly as the output is below, so the empty piece after the
    // final newline is compared like any other line.
    const QList<QByteArray> recorded = Fixture("batch_line_digests.txt").split('\n');
    const QList<QByteArray> boards = input.split('\n');
    const QList<QByteArray> answers = output.split('\n');
    // Only the first differing line is reported; when all compared lines agree, the remaining
    // cause is a different number of lines.
    for (qsizetype i = 0; i < answers.size() && i < recorded.size(); ++i) {
        if (LineDigest(answers[i]) != recorded[i]) {
            // boards.value(i) gives an empty line when the output has more lines than the input.
            ADD_FAILURE() << what << ": line " << i + 1
                          << " differs\nboard:  " << boards.value(i).toStdString()
                          << "\nanswer: " << answers[i].toStdString();
            return;
        }
    }
    ADD_FAILURE() << what << ": " << answers.size() << " lines where " << recorded.size()
                  << " were recorded";
}

TEST(BatchOutput, EveryByteAsBefore) {
    const QByteArray input = GeneratedBatch(60000);
    const QByteArray output = BatchOutput(input, 1);
    // VARNOCK_RECORD_LINES=FILE writes the line digests of this output (after a deliberate
    // change of the output, beside a new batch_digest.txt).
    if (const QByteArray record = qgetenv("VARNOCK_RECORD_LINES"); !record.isEmpty()) {
        QFile file(QString::fromLocal8Bit(record));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (const QByteArray& line : output.split('\n')) {
            // Each record is the eight digest characters and a newline, nine bytes in all.
            ASSERT_EQ(file.write(LineDigest(line) + '\n'), 9);
        }
    }
    ExpectAsRecorded(input, output, "one thread");
    // Passing 0 threads must produce the very bytes of the single-threaded run, checked against
    // the same recorded digest.
    ExpectAsRecorded(input, BatchOutput(input, 0), "all threads");
}

// The built-in list written out by the tool and read back prices every board the same.
TEST(BatchOutput, TheWrittenBuiltInListPricesEveryByteAsBefore) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("价目表.toml"));
    // The tool itself writes the built-in list to a file, and this file is then loaded back
    // through the ordinary price list reader.
    const auto run = testing::RunToolText({QStringLiteral("--write-price-list"), path});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    auto read = LoadPriceListFile(path);
    ASSERT_TRUE(std::holds_alternative<PriceList>(read))
        << std::get<PriceListProblem>(read).Message().toStdString();
    const PriceList& list = std::get<PriceList>(read);
    // The loaded list must compare equal to the built-in one before its prices are checked against
    // the recorded output.
    EXPECT_EQ(list, BuiltInPriceList());
    const QByteArray input = GeneratedBatch(60000);
    ExpectAsRecorded(input, BatchOutput(input, 0, list), "the written list");
}

}  // namespace
}  // namespace varnock::quoting
