#pragma once
// What the window remembers across starts: where a save dialog starts (the folder last used
// for that kind of file) and the active price list; and a file name suggested from the
// board's file name.

#include <QString>
#include <QStringView>
#include <optional>

namespace varnock {

// The kinds of file the windows save; each remembers its own folder.
inline constexpr QStringView kSheetFolderKey = u"folders/sheet";
inline constexpr QStringView kPdfFolderKey = u"folders/pdf";
inline constexpr QStringView kCsvFolderKey = u"folders/csv";

// `fileName` in the folder last used for `key` (the working folder at first).
QString SuggestedSavePath(QStringView key, const QString& fileName);

// Remembers the folder of `path` for `key`.
void RememberSaveFolder(QStringView key, const QString& path);

// The file of the price list active when the program last ended; empty for the built-in list.
QString RememberedPriceList();
// Remembers the active list's file (empty: the built-in list); the reason when it could not.
std::optional<QString> RememberPriceList(const QString& path);

// A file name made from the board's file name box: characters that no file name may hold are
// replaced; an empty name gives `fallback`.
QString FileNameFromBoard(const QString& boardFileName, QStringView fallback);

}  // namespace varnock
