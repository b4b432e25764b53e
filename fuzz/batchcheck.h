#pragma once
// Runs a batch in memory and checks the shape of its answers.

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <cstdlib>

#include "quoting/batch.h"

namespace varnock::fuzz {

[[noreturn]] inline void Fail(const char* what, const QByteArray& detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.left(2000).constData());
    std::abort();
}

// Prices `input` as a batch and returns its answer lines (without line feeds).
inline QList<QByteArray> RunBatchLines(QByteArray input) {
    QBuffer in(&input), out, err;
    in.open(QIODevice::ReadOnly);
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    const int status = quoting::RunBatch(in, out, err);
    if (status < 0 || status > 2) {
        Fail("unexpected exit status", QByteArray::number(status) + " " + err.data());
    }
    QByteArray output = out.data();
    if (!output.isEmpty() && !output.endsWith('\n')) {
        Fail("the last answer has no line feed", output);
    }
    output.chop(1);
    return output.isEmpty() ? QList<QByteArray>() : output.split('\n');
}

// Checks that `answer` is one JSON object: an error naming line `lineNumber`, or a quotation.
inline void CheckAnswer(const QByteArray& answer, qsizetype lineNumber) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(answer, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        Fail("an answer is not one JSON object", answer);
    }
    const QJsonObject object = document.object();
    if (object.contains(u"error")) {
        if (object.value(u"line").toInteger(-1) != lineNumber) {
            Fail("an error names the wrong line", answer);
        }
    } else if (!object.value(u"state").isString() || !object.value(u"fields").isObject() ||
               !object.value(u"lines").isArray()) {
        Fail("a quotation lacks state, fields or lines", answer);
    }
}

}  // namespace varnock::fuzz
