// One batch line through the batch pricing: it is answered by exactly one JSON object (or by
// nothing when it is blank).

#include <algorithm>
#include <cstdint>

#include "quoting/flatline.h"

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

    // The fast reader, where it takes a line, reads it as the general one does.
    varnock::quoting::BoxTexts fast, general;
    QByteArray fastId, generalId;
    if (varnock::quoting::ReadFlatLine(line, fast, fastId)) {
        if (varnock::quoting::ReadGeneralLine(line, general, generalId)) {
            varnock::fuzz::Fail("the general reader refuses a line the fast one took", line);
        }
        std::sort(fast.begin(), fast.end());
        std::sort(general.begin(), general.end());
        if (fast != general || fastId != generalId) {
            varnock::fuzz::Fail("the readers disagree", line);
        }
    }
    return 0;
}
