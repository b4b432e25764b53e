#pragma once
// The program's file dialogs. They list a folder without opening any file in it: the quotation
// book keeps SQLite's locks on its files for as long as it is open, and the system drops every
// lock a process holds on a file as soon as that process closes any handle to the file, such as
// the one a file dialog opens to guess a file's type for its icon. A book whose locks were
// dropped that way has its log deleted under it by the next seat that writes.

#include <QString>
#include <QStringList>

class QFileDialog;
class QWidget;

namespace varnock {

// Makes `dialog` one that never opens the files it lists: Qt's own dialog (a native one may sniff
// the files in this process), with icons and types told from the names alone.
void KeepListedFilesClosed(QFileDialog& dialog);

// As QFileDialog's functions of the same purpose, through a dialog as above. `start` is a folder,
// or a file whose folder is shown with the file chosen. Empty when nothing was chosen.
QString ChooseFileToOpen(QWidget* parent, const QString& caption, const QString& start,
                         const QString& filter);
QStringList ChooseFilesToOpen(QWidget* parent, const QString& caption, const QString& start,
                              const QString& filter);
QString ChooseFileToSave(QWidget* parent, const QString& caption, const QString& start,
                         const QString& filter);

}  // namespace varnock
