// One batch line through the batch pricing: it is answered by exactly one JSON object (or by
// nothing when it is blank).

#include <cstdint>

#include "fuzz/batchcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray line(reinterpret_cast<const char*>(data), qsizetype(size));
    line.replace('\n', ' ');
    const QList<QByteArray> answers = varnock::fuzz::RunBatchLines(line + '\n');
    const qsizetype expected = line.trimmed().isEmpty() ? 0 : 1;
    if (answers.size() != expected) {
        varnock::fuzz::Fail("wrong number of answers", QByteArray::number(answers.size()));
    }
    if (expected) {
        varnock::fuzz::CheckAnswer(answers[0], 1);
    }
    return 0;
}
