/*
 * Keeps two kinds of setting in the program's QSettings store: the folder last used for each kind
 * of saved file, and the active price list's file. SuggestedSavePath and RememberSaveFolder pair
 * up around a save dialog. FileNameFromBoard turns a board's file name into one that is usable on
 * disk.
 */
#include "savelocation.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "pricing/texts.h"

namespace varnock {

namespace {

// The program's settings file (~/.config/varnock/varnock.conf).
constexpr QStringView kOrganisation = u"varnock";
constexpr QStringView kApplication = u"varnock";

}  // namespace

QString SuggestedSavePath(QStringView key, const QString& fileName) {
    const QSettings settings(kOrganisation.toString(), kApplication.toString());
    const QString folder = settings.value(key.toString()).toString();
    // A folder never remembered, or one that is no longer a directory, gives the bare name.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        return fileName;
    }
    return QDir(folder).filePath(fileName);
}

void RememberSaveFolder(QStringView key, const QString& path) {
    QSettings settings(kOrganisation.toString(), kApplication.toString());
    // Only the folder is stored, e.g. "/home/a/b.pdf" stores "/home/a".
    settings.setValue(key.toString(), QFileInfo(path).absolutePath());
}

namespace {

constexpr QStringView kPriceListKey = u"priceList/file";

}  // namespace

QString RememberedPriceList() {
    const QSettings settings(kOrganisation.toString(), kApplication.toString());
    return settings.value(kPriceListKey.toString()).toString();
}

std::optional<QString> RememberPriceList(const QString& path) {
    QSettings settings(kOrganisation.toString(), kApplication.toString());
    if (path.isEmpty()) {
        settings.remove(kPriceListKey.toString());
    } else {
        settings.setValue(kPriceListKey.toString(), QFileInfo(path).absoluteFilePath());
    }
    // Writing now lets status() report a failure to the caller rather than losing it at
    // destruction.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        return Concat(u"设置文件 ", settings.fileName(), u" 无法写入");
    }
    return std::nullopt;
}

QString FileNameFromBoard(const QString& boardFileName, QStringView fallback) {
    QString name = boardFileName.trimmed();
    for (QChar& c : name) {
        // Characters 0 to 0x1F and the reserved ones become '_', e.g. "a/b:c" gives "a_b_c".
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c == u':' || c == u'*' || c == u'?' ||
            c == u'"' || c == u'<' || c == u'>' || c == u'|') {
            c = u'_';
        }
    }
    // "." and ".." name folders, not files, so they also give the fallback.
    if (name.isEmpty() || name == u"." || name == u"..") {
        return fallback.toString();
    }
    return name;
}

}  // namespace varnock
