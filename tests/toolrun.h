#pragma once
// varnock-quote run in memory: its exit status and what it wrote, as text.

#include <QBuffer>
#include <QString>
#include <QStringList>

#include "cli/quotetool.h"

namespace varnock::testing {

struct TextToolRun {
    int status;
    QString out;
    QString err;
};

inline TextToolRun RunTool(const QStringList& arguments) {
    QBuffer in, out, err;
    in.open(QIODevice::ReadOnly);
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    const int status = cli::Run(arguments, in, out, err);
    return {status, QString::fromUtf8(out.data()), QString::fromUtf8(err.data())};
}

}  // namespace varnock::testing
