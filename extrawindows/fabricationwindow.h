#pragma once
// "读取 Gerber 文件": reads a board's fabrication files on a worker thread, then lists what was
// found, where each value came from and the warnings, beside a picture of what was read in
// which the finding in focus (or under the mouse) is outlined; "填入" types the values into
// the quotation window.

#include <QDialog>
#include <QStringList>
#include <atomic>
#include <memory>

#include "dialog/extrawindows.h"

#include "output/fabricationtext.h"

class QDialogButtonBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;

namespace varnock {

class BoardPictureView;

class FabricationWindow : public QDialog {
public:
    FabricationWindow(QWidget* parent, const ExtraWindows::ApplyTexts& apply);
    ~FabricationWindow() override;

    // Reads `paths` (an archive, a folder or files) on a worker thread; the window stays
    // responsive, and shows the outcome when the reading ends.
    void Read(const QStringList& paths);

    // Whether the reading has ended (for tests).
    bool isDone() const { return m_done; }
    BoardPictureView* picture() const { return m_picture; }

private:
    void CreateWidgets();
    void ShowSummary(const fab::BoardSummary& summary, const QByteArray& picture);
    // Outlines in the picture what the finding in `row` measured.
    void HighlightFinding(int row);
    void ShowProblem(const QString& problem);
    void OnFill();

    QLabel* m_status = nullptr;
    QTableWidget* m_findings = nullptr;
    QListWidget* m_warnings = nullptr;
    QTableWidget* m_files = nullptr;
    QPushButton* m_fill = nullptr;
    BoardPictureView* m_picture = nullptr;
    QList<FabricationFinding> m_findingList;
    ExtraWindows::ApplyTexts m_apply;
    QList<std::pair<int, QString>> m_texts;
    bool m_done = false;
    std::shared_ptr<std::atomic<bool>> m_cancel = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace varnock
