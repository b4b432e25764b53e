#include "dialog/filechooser.h"

#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>

namespace varnock {

namespace {

// Icons and types from what the name and the directory entry say: a folder or a file, and the
// file's suffix. Qt's own provider asks the MIME database, which reads a file whose name does
// not settle its type.
class NamesOnlyIconProvider : public QFileIconProvider {
public:
    NamesOnlyIconProvider() { setOptions(DontUseCustomDirectoryIcons); }

    QIcon icon(IconType type) const override { return QFileIconProvider::icon(type); }

    QIcon icon(const QFileInfo& info) const override {
        if (info.isRoot()) {
            return QFileIconProvider::icon(Drive);
        }
        return QFileIconProvider::icon(info.isDir() ? Folder : File);
    }

    QString type(const QFileInfo& info) const override {
        if (info.isDir()) {
            return QStringLiteral("文件夹");
        }
        const QString suffix = info.suffix();
        return suffix.isEmpty() ? QStringLiteral("文件")
                                : QStringLiteral("%1 文件").arg(suffix.toUpper());
    }
};

// What the clerk chose in a dialog as above, started at `start`; empty when nothing was.
QStringList Choose(QWidget* parent, const QString& caption, const QString& start,
                   const QString& filter, QFileDialog::AcceptMode accept,
                   QFileDialog::FileMode mode) {
    QFileDialog dialog(parent, caption, QString(), filter);
    KeepListedFilesClosed(dialog);
    dialog.setAcceptMode(accept);
    dialog.setFileMode(mode);
    if (!start.isEmpty()) {
        const QFileInfo info(start);
        if (info.isDir()) {
            dialog.setDirectory(start);
        } else {
            dialog.setDirectory(info.absolutePath());
            dialog.selectFile(info.fileName());
        }
    }
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    return dialog.selectedFiles();
}

}  // namespace

void KeepListedFilesClosed(QFileDialog& dialog) {
    static NamesOnlyIconProvider provider;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setIconProvider(&provider);
}

QString ChooseFileToOpen(QWidget* parent, const QString& caption, const QString& start,
                         const QString& filter) {
    return Choose(parent, caption, start, filter, QFileDialog::AcceptOpen,
                  QFileDialog::ExistingFile)
        .value(0);
}

QStringList ChooseFilesToOpen(QWidget* parent, const QString& caption, const QString& start,
                              const QString& filter) {
    return Choose(parent, caption, start, filter, QFileDialog::AcceptOpen,
                  QFileDialog::ExistingFiles);
}

QString ChooseFileToSave(QWidget* parent, const QString& caption, const QString& start,
                         const QString& filter) {
    return Choose(parent, caption, start, filter, QFileDialog::AcceptSave, QFileDialog::AnyFile)
        .value(0);
}

}  // namespace varnock
