// A whole batch stream: one answer per line that is not blank, in input order, each error
// naming its own line.

#include <cstdint>

#include "fuzz/batchcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<QByteArray> answers = varnock::fuzz::RunBatchLines(input);

    QList<QByteArray> lines = input.split('\n');
    if (input.endsWith('\n') || input.isEmpty()) {
        lines.removeLast();  // nothing after the last line feed
    }
    qsizetype next = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].trimmed().isEmpty()) {
            continue;
        }
        if (next >= answers.size()) {
            varnock::fuzz::Fail("a line has no answer", lines[i]);
        }
        varnock::fuzz::CheckAnswer(answers[next++], i + 1);
    }
    if (next != answers.size()) {
        varnock::fuzz::Fail("more answers than lines", QByteArray::number(answers.size()));
    }
    return 0;
}
