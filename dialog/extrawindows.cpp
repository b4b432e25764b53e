#include "extrawindows.h"

#include <QCoreApplication>
#include <QDir>
#include <QPluginLoader>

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
        QPluginLoader loader(QDir(folder).filePath(QStringLiteral("varnock-extra")));
        // Stays loaded (the loader does not unload on destruction): its windows may outlive
        // any one caller.
        QObject* root = loader.instance();
        if (!root) {
            reasons += loader.errorString() + u'\n';
            continue;
        }
        if ((loaded = qobject_cast<ExtraWindows*>(root))) {
            return loaded;
        }
        reasons += QStringLiteral("%1：附加模块的版本与程序不符（需要 %2）\n")
                       .arg(loader.fileName(), QStringLiteral(VARNOCK_EXTRA_WINDOWS_IID));
    }
    if (error) {
        *error = reasons.trimmed();
    }
    return nullptr;
}

}  // namespace varnock
