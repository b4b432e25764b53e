#pragma once
// Runs varnock-quote as a child process, with hostile surroundings set up in the child just
// before it starts (resource limits, closed or broken standard streams).

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <functional>

namespace varnock::testing {

struct ChildRun {
    int status = -1;  // exit status; -1 when the child did not exit normally
    QByteArray out;
    QByteArray err;
};

// Runs `program` with `arguments` in `folder` (the current one when empty), `input` on its
// standard input, and `modify` called in the child before it starts.
inline ChildRun RunChild(
    const QString& program, const QStringList& arguments, const QByteArray& input = {},
    std::function<void()> modify = {},
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
    const QString& folder = {}) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    if (modify) {
        process.setChildProcessModifier(modify);
    }
    process.start(program, arguments);
    ChildRun run;
    if (!process.waitForStarted(30000)) {
        return run;
    }
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(300000);
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit) {
        run.status = process.exitCode();
    }
    return run;
}

// Runs varnock-quote with `arguments`, `input` on its standard input, and `modify` called in
// the child before it starts.
inline ChildRun RunQuoteTool(
    const QStringList& arguments, const QByteArray& input = {}, std::function<void()> modify = {},
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    return RunChild(QStringLiteral(VARNOCK_QUOTE_TOOL), arguments, input, std::move(modify),
                    environment);
}

}  // namespace varnock::testing
