/*
 * Reads a board's fabrication files on a worker thread and shows what was found. Read starts a
 * QThread that scans the paths and draws the picture into a shared Scanned record; when the thread
 * finishes, a handler on the window's thread shows either the problem (ShowProblem) or the summary
 * (ShowSummary). ShowSummary fills the findings, warnings and files tables and keeps the texts
 * that OnFill hands to the apply callback. Moving through the findings outlines, in the picture,
 * what each one measured. A shared atomic flag, set by the destructor, tells a scan that is still
 * running to stop.
 */
#include "fabricationwindow.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <variant>

#include "boardpictureview.h"
#include "dialog/dialogtemplate.h"
#include "dialog/messagebox.h"
#include "fabrication/board.h"
#include "output/fabricationtext.h"
#include "pricing/texts.h"

namespace varnock {

namespace {

constexpr QStringView kTitle = u"读取 Gerber 文件";
constexpr QStringView kReading = u"正在读取 ";
constexpr QStringView kFoundIn = u"从 %1 读到以下数值。按“填入”把它们填入报价窗口：";
constexpr QStringView kNothingFound = u"没有读到可以填入的数值。";
constexpr QStringView kProblem = u"无法读取：";
constexpr QStringView kFindingsName = u"读到的数值";
constexpr QStringView kWarningsName = u"注意事项";
constexpr QStringView kFilesName = u"文件与用途";
constexpr QStringView kItemHeading = u"项目";
constexpr QStringView kValueHeading = u"数值";
constexpr QStringView kSourceHeading = u"来源";
constexpr QStringView kFileHeading = u"文件";
constexpr QStringView kRoleHeading = u"用途";
constexpr QStringView kFill = u"填入";
constexpr QStringView kCancel = u"取消";
constexpr QStringView kPictureName = u"读取的板面图";

// What the worker hands back: the scan's outcome, and the picture of a summary.
struct Scanned {
    // Holds a problem until the worker stores the scan's outcome; `picture` stays empty unless the
    // outcome is a summary.
    std::variant<fab::BoardSummary, fab::ReadProblem> outcome = fab::ReadProblem{};
    QByteArray picture;
};

// Builds a read-only table that selects whole rows, sizes its columns to their contents and
// stretches the last one; `name` becomes the object name and `accessibleName` is what a screen
// reader says.
QTableWidget* MakeTable(QWidget* parent, const char* name, QStringView accessibleName,
                        const QStringList& headings) {
    auto* table = new QTableWidget(0, int(headings.size()), parent);
    table->setObjectName(QString::fromLatin1(name));
    table->setAccessibleName(accessibleName.toString());
    table->setHorizontalHeaderLabels(headings);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setWordWrap(false);
    // Tab leaves the table; the arrow keys move within it.
    table->setTabKeyNavigation(false);
    return table;
}

// Appends one row with one cell per string; a row with fewer strings than columns leaves the rest
// of it empty.
void AddRow(QTableWidget* table, const QStringList& cells) {
    const int row = table->rowCount();
    table->insertRow(row);
    for (int column = 0; column < cells.size(); ++column) {
        table->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
}

}  // namespace

FabricationWindow::FabricationWindow(QWidget* parent, const ExtraWindows::ApplyTexts& apply)
    : QDialog(parent), m_apply(apply) {
    CreateWidgets();
}

FabricationWindow::~FabricationWindow() {
    // Tells a scan that is still running to stop; the flag is shared, so the worker can still read
    // it after the window is gone.
    m_cancel->store(true);
}

void FabricationWindow::CreateWidgets() {
    setObjectName(QStringLiteral("fabricationWindow"));
    setWindowTitle(kTitle.toString());
    setFont(DialogFont());
    // Window-modal: the quotation window beneath cannot be used while this one is open.
    setWindowModality(Qt::WindowModal);
    // Deleted when closed; Read's finish handler is tied to this window, so it no longer runs
    // after that.
    setAttribute(Qt::WA_DeleteOnClose);

    // The page scrolls when the window is larger than the screen.
    QWidget* page = ScrollingPage(*this);
    m_status = new QLabel(page);
    m_status->setObjectName(QStringLiteral("fabricationStatus"));
    // No accessible name of its own: a screen reader reads the message itself.
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_findings =
        MakeTable(page, "findings", kFindingsName,
                  {kItemHeading.toString(), kValueHeading.toString(), kSourceHeading.toString()});
    m_warnings = new QListWidget(page);
    m_warnings->setObjectName(QStringLiteral("warnings"));
    m_warnings->setAccessibleName(kWarningsName.toString());
    m_warnings->setWordWrap(true);
    m_files =
        MakeTable(page, "files", kFilesName, {kFileHeading.toString(), kRoleHeading.toString()});

    auto* buttons = new QDialogButtonBox(page);
    m_fill = buttons->addButton(kFill.toString(), QDialogButtonBox::AcceptRole);
    m_fill->setObjectName(QStringLiteral("fill"));
    // Stays disabled until ShowSummary finds values to fill.
    m_fill->setEnabled(false);
    QPushButton* cancel = buttons->addButton(kCancel.toString(), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &FabricationWindow::OnFill);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    m_picture = new BoardPictureView(page);
    m_picture->setObjectName(QStringLiteral("boardPicture"));
    m_picture->setAccessibleName(kPictureName.toString());
    // Hidden until ShowSummary has a picture it can show.
    m_picture->hide();
    // The finding in focus, or under the mouse, is outlined in the picture.
    m_findings->setMouseTracking(true);
    connect(m_findings, &QTableWidget::currentCellChanged, this,
            [this](int row) { HighlightFinding(row); });
    connect(m_findings, &QTableWidget::cellEntered, this,
            [this](int row) { HighlightFinding(row); });

    auto* lists = new QVBoxLayout;
    // The 3:1:2 stretch gives the findings half of the column's height, the files a third and the
    // warnings a sixth.
    lists->addWidget(m_findings, 3);
    lists->addWidget(m_warnings, 1);
    lists->addWidget(m_files, 2);
    auto* columns = new QHBoxLayout;
    columns->addLayout(lists, 1);
    columns->addWidget(m_picture, 1);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(m_status);
    layout->addLayout(columns, 1);
    layout->addWidget(buttons);
    resize(1180, 640);
}

void FabricationWindow::Read(const QStringList& paths) {
    QStringList shown;
    std::vector<std::string> names;
    for (const QString& path : paths) {
        shown.append(QDir::toNativeSeparators(path));
        // The scan gets the paths as file-system encoded bytes; the status line shows them with
        // native separators.
        names.push_back(QFile::encodeName(path).toStdString());
    }
    m_status->setText(Concat(kReading, shown.join(u"、"), u" …"));
    // The outcome is shared with the thread: a window closed meanwhile leaves it to the
    // thread, which ends on its own (every read is bounded).
    auto scanned = std::make_shared<Scanned>();
    // A window closed before the reading ends stops it.
    auto cancel = m_cancel;
    // The lambda copies `names` and the shared pointers, so it touches nothing that the window
    // owns.
    QThread* worker = QThread::create([scanned, names, cancel] {
        scanned->outcome = fab::ScanBoard(names, cancel.get());
        // The picture is drawn here too, off the thread that paints.
        if (const auto* summary = std::get_if<fab::BoardSummary>(&scanned->outcome)) {
            scanned->picture = FabricationPicture(*summary);
        }
    });
    // Runs on the window's thread because `this` is the context; a window deleted before the
    // thread ends never gets this call.
    connect(worker, &QThread::finished, this, [this, scanned] {
        m_done = true;
        if (const auto* problem = std::get_if<fab::ReadProblem>(&scanned->outcome)) {
            ShowProblem(ProblemText(*problem));
        } else {
            ShowSummary(std::get<fab::BoardSummary>(scanned->outcome), scanned->picture);
        }
    });
    // The thread object deletes itself once it has finished, whether or not the window still
    // exists.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void FabricationWindow::ShowSummary(const fab::BoardSummary& summary, const QByteArray& picture) {
    // m_texts are the values OnFill hands over; the findings are kept so that a row can be
    // highlighted later.
    m_texts = FabricationFill(summary);
    m_findingList = FabricationFindings(summary);
    QStringList description;
    for (const FabricationFinding& finding : m_findingList) {
        AddRow(m_findings, {finding.item, finding.value, finding.source});
        description << Concat(finding.item, u"：", finding.value);
    }
    // The picture is shown only if SetPicture accepts the bytes; its accessible description then
    // lists every finding as an item and its value.
    if (m_picture->SetPicture(picture)) {
        m_picture->setAccessibleDescription(description.join(u'；'));
        m_picture->show();
    }
    for (const QString& warning : WarningTexts(summary)) {
        m_warnings->addItem(warning);
    }
    // An empty warning list is hidden rather than shown blank.
    m_warnings->setVisible(m_warnings->count() > 0);
    // The files that took part first, in the order of their roles; then the rest.
    std::vector<fab::FileReport> files = summary.files;
    // Stable: files of the same role stay in the order the scan gave them.
    std::stable_sort(
        files.begin(), files.end(),
        [](const fab::FileReport& a, const fab::FileReport& b) { return a.role < b.role; });
    for (const fab::FileReport& file : files) {
        AddRow(m_files, {QString::fromStdString(file.name), RoleText(file.role)});
    }
    const QString name = QString::fromStdString(summary.name);
    m_status->setText(m_texts.isEmpty() ? kNothingFound.toString() : kFoundIn.toString().arg(name));
    m_fill->setEnabled(!m_texts.isEmpty());
    // The first finding that measured something is outlined from the start: the board's edge.
    for (int row = 0; row < int(m_findingList.size()); ++row) {
        if (!PictureElements(m_findingList[row]).isEmpty()) {
            m_findings->setCurrentCell(row, 0);
            break;
        }
    }
    // With values to fill, Enter fills them; otherwise the focus stays where it was.
    if (m_fill->isEnabled()) {
        m_fill->setDefault(true);
        m_fill->setFocus();
    }
}

void FabricationWindow::HighlightFinding(int row) {
    // Guards against row -1, which currentCellChanged passes when the table loses its current
    // cell, and against rows beyond the findings.
    if (row >= 0 && row < int(m_findingList.size())) {
        m_picture->Highlight(PictureElements(m_findingList[row]));
    }
}

void FabricationWindow::ShowProblem(const QString& problem) {
    // A reason that already says the file could not be read is not said twice.
    m_status->setText(problem.startsWith(kProblem.chopped(1)) ? problem
                                                              : Concat(kProblem, problem));
    m_findings->hide();
    m_warnings->hide();
    m_files->hide();
    // A short window, as wide as a message box, over the quotation window.
    m_status->setMinimumWidth(m_status->fontMetrics().averageCharWidth() * 60);
    adjustSize();
    if (const QWidget* owner = parentWidget()) {
        move(owner->geometry().center() - rect().center());
    }
}

void FabricationWindow::OnFill() {
    m_apply(m_texts);
    // accept() closes the window, and closing it deletes it.
    accept();
}

}  // namespace varnock
