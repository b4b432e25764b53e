/*
 * Lists the folders LoadModule searches, in order: an unset or empty VARNOCK_MODULE_DIR is
 * skipped, and VARNOCK_MODULE_RELATIVE_DIR is taken relative to the program's folder.
 */
#include "modules.h"

#include <QCoreApplication>

namespace varnock {

QStringList ModuleFolders() {
    QStringList folders;
    if (const QString dir = qEnvironmentVariable("VARNOCK_MODULE_DIR"); !dir.isEmpty()) {
        folders << dir;
    }
    const QString programDir = QCoreApplication::applicationDirPath();
    folders << programDir << QDir(programDir).filePath(QStringLiteral(VARNOCK_MODULE_RELATIVE_DIR));
    return folders;
}

}  // namespace varnock
