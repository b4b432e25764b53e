#pragma once
// Finding and loading the program's modules (Qt plug-ins of one versioned interface each), which
// hold what the quotation window needs only on request.

#include <QDir>
#include <QPluginLoader>
#include <QString>
#include <QStringList>

namespace varnock {

// Where modules are looked for, in order: $VARNOCK_MODULE_DIR, beside the program, and the
// installed library folder.
QStringList ModuleFolders();

// Loads the module `name` (the file's name without "lib" and ".so") and returns its
// `Interface`; null with `error` set when no folder holds it or it implements another version
// of the interface. A module stays loaded (the loader does not unload on destruction): what it
// made may outlive any one caller.
template <class Interface>
Interface* LoadModule(const QString& name, QString* error) {
    QString reasons;
    for (const QString& folder : ModuleFolders()) {
        QPluginLoader loader(QDir(folder).filePath(name));
        QObject* root = loader.instance();
        if (!root) {
            reasons += loader.errorString() + u'\n';
            continue;
        }
        if (auto* found = qobject_cast<Interface*>(root)) {
            return found;
        }
        reasons +=
            QStringLiteral("%1：附加模块的版本与程序不符（需要 %2）\n")
                .arg(loader.fileName(), QString::fromLatin1(qobject_interface_iid<Interface*>()));
    }
    if (error) {
        *error = reasons.trimmed();
    }
    return nullptr;
}

}  // namespace varnock
