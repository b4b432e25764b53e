#include "extrawindows.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

namespace varnock {

namespace {

ExtraWindows* loaded = nullptr;

}  // namespace

ExtraWindows* LoadedExtraWindows() {
    return loaded;
}

ExtraWindows* LoadExtraWindows(QString* error) {
    if (loaded) {
        return loaded;
    }
    QStringList folders;
    if (const QString dir = qEnvironmentVariable("VARNOCK_MODULE_DIR"); !dir.isEmpty()) {
        folders << dir;
    }
    const QString programDir = QCoreApplication::applicationDirPath();
    folders << programDir << QDir(programDir).filePath(QStringLiteral(VARNOCK_MODULE_RELATIVE_DIR));
    QString reasons;
    for (const QString& folder : folders) {
        QLibrary library(QDir(folder).filePath(QStringLiteral("varnock-extra")));
        if (!library.load()) {
            reasons += library.errorString() + u'\n';
            continue;
        }
        // Stays loaded (QLibrary does not unload on destruction): its windows may outlive any
        // one caller.
        using Entry = ExtraWindows* (*)();
        const auto entry = reinterpret_cast<Entry>(library.resolve("varnock_extra_windows"));
        if (entry && (loaded = entry())) {
            return loaded;
        }
        reasons += library.errorString() + u'\n';
    }
    if (error) {
        *error = reasons.trimmed();
    }
    return nullptr;
}

}  // namespace varnock
