#include "batch.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <algorithm>
#include <charconv>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "cli/flatline.h"
#include "cli/jsonscan.h"
#include "cli/jsonwriter.h"
#include "cli/quotetool.h"
#include "cli/streams.h"
#include "pricing/boxes.h"
#include "pricing/texts.h"

namespace varnock::cli {

namespace {

// Bytes asked of the input at a time. A pipe answers with what has arrived, so a single line
// is priced as soon as it is there.
constexpr qint64 kReadSize = qint64(1) << 20;
// Lines priced and written together: bounds the answers held in memory (about 1 KB each).
constexpr size_t kRoundLines = 4096;
// Below this many lines a round is priced on the calling thread alone.
constexpr size_t kLinesWorthSharing = 256;

// One input line: its text, its number (counting from 1, blank lines included), and whether it
// was too long to keep.
struct Line {
    QByteArrayView text;
    qsizetype number = 0;
    bool tooLong = false;
};

// Prices a run of lines into `output`, one answer per line that is not blank; returns the
// worst exit status among them.
int PriceLines(std::span<const Line> lines, std::string& output) {
    int status = kFinished;
    for (const Line& line : lines) {
        if (line.tooLong) {
            AppendErrorJson(output, line.number,
                            QStringLiteral("line longer than %1 bytes").arg(kMaxBatchLine));
            status = kUnusable;
        } else if (line.text.trimmed().isEmpty()) {
            continue;
        } else {
            BoxTexts texts;
            texts.reserve(8);
            QByteArray rawId;
            std::optional<QString> error;
            if (!ReadFlatLine(line.text, texts, rawId)) {
                texts.clear();
                rawId.clear();
                error = ReadGeneralLine(line.text, texts, rawId);
            }
            if (error) {
                AppendErrorJson(output, line.number, *error);
                status = kUnusable;
            } else {
                const QuoteResult result = QuoteBoard(texts, std::nullopt);
                AppendQuoteJson(output, result, rawId);
                if (result.lines.isEmpty() && status == kFinished) {
                    status = kStopped;
                }
            }
        }
        output += '\n';
    }
    return status;
}

// Prices the lines of one round, shared out among the cores, and writes the answers in input
// order. Returns the worst status, or kStreamFailed when the output failed.
class RoundPricer {
public:
    explicit RoundPricer(int threads)
        : m_outputs(size_t(std::max(1, threads > 0 ? threads : QThread::idealThreadCount()))) {}

    int price(std::span<const Line> lines, QIODevice& out, QIODevice& err) {
        const size_t workers = lines.size() < kLinesWorthSharing ? 1 : m_outputs.size();
        const size_t share = (lines.size() + workers - 1) / workers;
        std::vector<int> statuses(workers, kFinished);
        std::vector<std::thread> threads;
        for (size_t w = 0; w < workers; ++w) {
            const size_t first = std::min(lines.size(), w * share);
            const size_t count = std::min(lines.size() - first, share);
            m_outputs[w].clear();
            const auto work = [&, w, first, count] {
                statuses[w] = PriceLines(lines.subspan(first, count), m_outputs[w]);
            };
            if (w + 1 == workers) {
                work();
            } else {
                threads.emplace_back(work);
            }
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        int status = kFinished;
        for (size_t w = 0; w < workers; ++w) {
            if (!WriteOutput(out, err, m_outputs[w])) {
                return kStreamFailed;
            }
            status = std::max(status, statuses[w]);
        }
        return status;
    }

private:
    std::vector<std::string> m_outputs;
};

}  // namespace

int RunBatch(QIODevice& in, QIODevice& out, QIODevice& err, int threads) {
    RoundPricer pricer(threads);
    int status = kFinished;
    QByteArray chunk(kReadSize, Qt::Uninitialized);
    QByteArray pending;        // input read and not yet priced
    qsizetype taken = 0;       // bytes at the start of `pending` already priced
    qsizetype lineNumber = 1;  // number of the line that starts at `taken`
    bool skipping = false;     // inside a line too long to keep
    bool atEnd = false;
    std::vector<Line> round;
    round.reserve(kRoundLines);

    for (;;) {
        // Price the whole lines read so far, a round at a time, before reading on: a caller
        // that waits for its answer gets it now.
        round.clear();
        for (qsizetype end; round.size() < kRoundLines && (end = pending.indexOf('\n', taken)) >= 0;
             taken = end + 1) {
            const qsizetype length = end - taken;
            round.push_back({QByteArrayView(pending).sliced(taken, length), lineNumber++,
                             length > kMaxBatchLine});
        }
        if (atEnd && round.size() < kRoundLines) {
            if (skipping) {
                round.push_back({{}, lineNumber++, true});
                skipping = false;
            } else if (taken < pending.size()) {
                const qsizetype length = pending.size() - taken;
                round.push_back(
                    {QByteArrayView(pending).sliced(taken), lineNumber++, length > kMaxBatchLine});
                taken = pending.size();
            }
        }
        if (!round.empty()) {
            const int roundStatus = pricer.price(round, out, err);
            if (roundStatus == kStreamFailed) {
                return kStreamFailed;
            }
            status = std::max(status, roundStatus);
            continue;
        }
        if (atEnd) {
            return status;
        }

        // Keep only the unfinished line; once it is too long to keep, drop it up to its end.
        pending.remove(0, taken);
        taken = 0;
        if (pending.size() > kMaxBatchLine) {
            skipping = true;
            pending.clear();
        }
        const qint64 n = in.read(chunk.data(), kReadSize);
        if (n < 0) {
            ReportInputFailure(in, err);
            return kStreamFailed;
        }
        if (n == 0) {
            atEnd = in.atEnd() || !in.waitForReadyRead(-1);
            continue;
        }
        QByteArrayView data(chunk.constData(), n);
        if (skipping) {
            const qsizetype end = data.indexOf('\n');
            if (end < 0) {
                continue;
            }
            // The long line ends here: answer it, then go on with what follows.
            const Line line{{}, lineNumber++, true};
            const int roundStatus = pricer.price(std::span(&line, 1), out, err);
            if (roundStatus == kStreamFailed) {
                return kStreamFailed;
            }
            status = std::max(status, roundStatus);
            skipping = false;
            data = data.sliced(end + 1);
        }
        pending.append(data);
    }
}

}  // namespace varnock::cli
