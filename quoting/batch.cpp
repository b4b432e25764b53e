#include "batch.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "pricing/boxes.h"
#include "pricing/texts.h"
#include "quoting/flatline.h"
#include "quoting/jsonscan.h"
#include "quoting/jsonwriter.h"
#include "quoting/quotation.h"
#include "quoting/streams.h"

namespace varnock::quoting {

namespace {

// Bytes asked of the input at a time. A pipe answers with what has arrived, so a single line
// is priced as soon as it is there.
constexpr qint64 kReadSize = qint64(1) << 20;
// Lines priced and written together: bounds the answers held in memory (about 1 KB each).
constexpr size_t kRoundLines = 4096;
// Below this many lines a round is priced on the calling thread alone.
constexpr size_t kLinesWorthSharing = 256;

constexpr QByteArrayView kByteOrderMark("\xEF\xBB\xBF");

// JSON allows no control character unescaped (in a string or between tokens) but the blanks
// tab, line feed and carriage return; Qt's reader would take a NUL inside a string.
std::optional<QString> RawControlCharacter(QByteArrayView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
            return QStringLiteral("not JSON: control character U+%1 at byte %2 must be escaped")
                .arg(byte, 4, 16, QLatin1Char('0'))
                .arg(i + 1);
        }
    }
    return std::nullopt;
}

QByteArrayView Bytes(const JsonAppender& json) {
    return QByteArrayView(json.data(), qsizetype(json.size()));
}

// One input line: its text, its number (counting from 1, blank lines included), and whether it
// was too long to keep.
struct Line {
    QByteArrayView text;
    qsizetype number = 0;
    bool tooLong = false;
};

}  // namespace

int AnswerBatchLine(QByteArrayView line, qsizetype number, const PriceList& list,
                    JsonAppender& output, BatchScratch& scratch, const KeepQuotation& keep,
                    Shape shape) {
    BoxTexts& texts = scratch.texts;
    QByteArray& rawId = scratch.rawId;
    texts.clear();
    rawId.clear();
    // A byte-order mark (an editor's, at the start of a file) is no part of the JSON.
    QByteArrayView text = line;
    if (text.startsWith(kByteOrderMark)) {
        text = text.sliced(kByteOrderMark.size());
    }
    std::optional<QString> error = RawControlCharacter(text);
    if (!error && !ReadFlatLine(text, texts, rawId)) {
        texts.clear();
        rawId.clear();
        error = ReadGeneralLine(text, texts, rawId);
    }
    if (error) {
        AppendErrorJson(output, number, *error);
        return kUnusable;
    }
    return AnswerBoard(list, output, scratch, keep, shape);
}

int AnswerBoard(const PriceList& list, JsonAppender& output, BatchScratch& scratch,
                const KeepQuotation& keep, Shape shape) {
    Quotation& result = scratch.quotation;
    // Whatever keeps the quotation also keeps its lines.
    QuoteBoardInto(result, scratch.texts, list, std::nullopt, bool(keep));
    AppendQuoteJson(output, result, scratch.rawId, shape);
    int status = result.finished ? kFinished : kStopped;
    if (keep) {
        const Kept kept = keep(result);
        output.unput();
        output.put(kept.members);
        output.put('}');
        if (!kept.kept) {
            status = std::max(status, int(kStopped));
        }
    }
    return status;
}

namespace {

// Prices a run of lines into `output`, one answer per line that is not blank; returns the
// worst exit status among them.
int PriceLines(std::span<const Line> lines, const PriceList& list, JsonAppender& output,
               Shape shape, const KeepQuotation& keep = {}) {
    int status = kFinished;
    // One form, one list of texts and one id for all the lines.
    BatchScratch scratch;
    scratch.texts.reserve(16);
    for (const Line& line : lines) {
        if (line.tooLong) {
            AppendErrorJson(output, line.number,
                            QStringLiteral("line longer than %1 bytes").arg(kMaxBatchLine));
            status = kUnusable;
        } else if (line.text.trimmed().isEmpty()) {
            continue;
        } else {
            status = std::max(status, AnswerBatchLine(line.text, line.number, list, output, scratch,
                                                      keep, shape));
        }
        output.put('\n');
    }
    return status;
}

// Lines a pricing thread takes at a time: a round is cut into blocks, and each thread takes
// the next block not yet taken, so that no thread waits while another has lines left.
constexpr size_t kBlockLines = 128;

// Threads that price for the whole run. Answers go to one of two slots, so that the caller
// writes one round's answers while the threads price the next.
class PricingPool {
public:
    PricingPool(size_t threads, const PriceList& list, Shape shape)
        : m_list(list), m_shape(shape), m_statuses(threads) {
        for (auto& slot : m_outputs) {
            slot.resize((kRoundLines + kBlockLines - 1) / kBlockLines);
        }
        for (size_t t = 0; t < threads; ++t) {
            m_threads.emplace_back([this, t] { Work(t); });
        }
    }

    // Lets each thread finish its share, then ends them.
    ~PricingPool() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads) {
            thread.join();
        }
    }

    // Starts pricing `lines` into `slot`; the lines stay untouched until Wait() returns.
    void Start(std::span<const Line> lines, size_t slot) {
        {
            std::lock_guard lock(m_mutex);
            m_lines = lines;
            m_slot = slot;
            m_blocks[slot] = (lines.size() + kBlockLines - 1) / kBlockLines;
            m_nextBlock = 0;
            m_busy = m_threads.size();
            ++m_round;
        }
        m_wake.notify_all();
    }

    // Waits for the round started last; returns its worst status.
    int Wait() {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [this] { return m_busy == 0; });
        return *std::max_element(m_statuses.begin(), m_statuses.end());
    }

    // The answers of a slot's round, block by block in input order.
    std::span<const JsonAppender> outputs(size_t slot) const {
        return std::span(m_outputs[slot]).first(m_blocks[slot]);
    }

private:
    void Work(size_t share) {
        size_t seen = 0;
        for (;;) {
            std::span<const Line> lines;
            size_t slot = 0;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return m_stop || m_round != seen; });
                if (m_round == seen) {
                    return;  // stopped, with no round left to price
                }
                seen = m_round;
                lines = m_lines;
                slot = m_slot;
            }
            int status = kFinished;
            for (;;) {
                const size_t block = m_nextBlock.fetch_add(1);
                const size_t first = block * kBlockLines;
                if (first >= lines.size()) {
                    break;
                }
                JsonAppender& output = m_outputs[slot][block];
                output.clear();
                status = std::max(
                    status,
                    PriceLines(lines.subspan(first, std::min(lines.size() - first, kBlockLines)),
                               m_list, output, m_shape));
            }
            m_statuses[share] = status;
            std::lock_guard lock(m_mutex);
            if (--m_busy == 0) {
                m_done.notify_one();
            }
        }
    }

    const PriceList& m_list;
    Shape m_shape;
    std::array<std::vector<JsonAppender>, 2> m_outputs;
    std::vector<int> m_statuses;
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::span<const Line> m_lines;
    std::array<size_t, 2> m_blocks{};
    std::atomic<size_t> m_nextBlock = 0;
    size_t m_slot = 0;
    size_t m_round = 0;
    size_t m_busy = 0;
    bool m_stop = false;
};

// Prices rounds of lines and writes their answers in input order. Small rounds (a co-process
// waiting for each answer) are priced on the calling thread; large ones on the pool, whose
// answers are written while it prices the next round.
class RoundPricer {
public:
    RoundPricer(int threads, const PriceList& list, const KeepQuotation& keep, Shape shape)
        : m_threads(
              keep ? 1 : size_t(std::max(1, threads > 0 ? threads : QThread::idealThreadCount()))),
          m_list(list),
          m_keep(keep),
          m_shape(shape) {}

    // Prices `lines`, which must stay untouched until the next call or Flush(). Returns the
    // worst status so far, or kStreamFailed when the output failed.
    int price(std::span<const Line> lines, QIODevice& out, QIODevice& err) {
        if (m_keep) {
            // Each board is kept before the next is priced, and its answer (with its number)
            // is out as soon as it is kept.
            for (const Line& line : lines) {
                m_single.clear();
                m_status = std::max(
                    m_status, PriceLines(std::span(&line, 1), m_list, m_single, m_shape, m_keep));
                if (!WriteOutput(out, err, Bytes(m_single))) {
                    return kStreamFailed;
                }
            }
            return m_status;
        }
        if (m_threads == 1 || lines.size() < kLinesWorthSharing) {
            if (!Flush(out, err)) {
                return kStreamFailed;
            }
            m_single.clear();
            m_status = std::max(m_status, PriceLines(lines, m_list, m_single, m_shape, m_keep));
            return WriteOutput(out, err, Bytes(m_single)) ? m_status : kStreamFailed;
        }
        if (!m_pool) {
            m_pool = std::make_unique<PricingPool>(m_threads, m_list, m_shape);
        }
        const size_t slot = m_slot;
        m_slot ^= 1;
        if (!m_pending) {
            m_pool->Start(lines, slot);
            m_pending = true;
            return m_status;
        }
        m_status = std::max(m_status, m_pool->Wait());
        m_pool->Start(lines, slot);
        if (!WriteAll(m_pool->outputs(slot ^ 1), out, err)) {
            return kStreamFailed;
        }
        return m_status;
    }

    // Waits for the round still pricing and writes its answers: before the input buffer
    // changes, before waiting for input, and at the end.
    bool Flush(QIODevice& out, QIODevice& err) {
        if (!m_pending) {
            return true;
        }
        m_pending = false;
        m_status = std::max(m_status, m_pool->Wait());
        return WriteAll(m_pool->outputs(m_slot ^ 1), out, err);
    }

    int status() const { return m_status; }

private:
    static bool WriteAll(std::span<const JsonAppender> outputs, QIODevice& out, QIODevice& err) {
        for (const JsonAppender& output : outputs) {
            if (!WriteOutput(out, err, Bytes(output))) {
                return false;
            }
        }
        return true;
    }

    size_t m_threads;
    const PriceList& m_list;
    const KeepQuotation& m_keep;
    Shape m_shape;
    std::unique_ptr<PricingPool> m_pool;
    size_t m_slot = 0;       // the slot the next pooled round goes to
    bool m_pending = false;  // a pooled round's answers are not written yet
    JsonAppender m_single;
    int m_status = kFinished;
};

}  // namespace

int RunBatch(QIODevice& in, QIODevice& out, QIODevice& err, const PriceList& list, int threads,
             const KeepQuotation& keep, Shape shape) {
    QByteArray chunk(kReadSize, Qt::Uninitialized);
    QByteArray pending;        // input read and not yet priced
    qsizetype taken = 0;       // bytes at the start of `pending` already priced
    qsizetype lineNumber = 1;  // number of the line that starts at `taken`
    bool skipping = false;     // inside a line too long to keep
    bool atEnd = false;
    // Two rounds: one being priced, the other being filled.
    std::array<std::vector<Line>, 2> rounds;
    size_t current = 0;
    // Declared last, so that its threads end before the lines they read go away.
    RoundPricer pricer(threads, list, keep, shape);

    for (;;) {
        // Price the whole lines read so far, a round at a time, before reading on: a caller
        // that waits for its answer gets it now.
        std::vector<Line>& round = rounds[current];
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
            if (pricer.price(round, out, err) == kStreamFailed) {
                return kStreamFailed;
            }
            current ^= 1;
            continue;
        }
        // Every answer out before the input buffer changes or the input is waited for.
        if (!pricer.Flush(out, err)) {
            return kStreamFailed;
        }
        if (atEnd) {
            return pricer.status();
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
            if (pricer.price(std::span(&line, 1), out, err) == kStreamFailed) {
                return kStreamFailed;
            }
            skipping = false;
            data = data.sliced(end + 1);
        }
        pending.append(data);
    }
}

}  // namespace varnock::quoting
