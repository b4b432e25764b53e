// The quotation window's actions that hand the quotation to the other windows (the module):
// keeping it in the book, printing, PDF, 价目表, 报价记录, 客户, the quantity and explanation
// windows and reading a board's files; and the one way texts are put into the boxes from them.

#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QListWidget>
#include <QMimeData>

#include "dialog/dialogparts.h"
#include "dialog/extrawindows.h"
#include "dialog/pricelistreader.h"
#include "dialog/savelocation.h"
#include "output/sheet.h"
#include "pricing/boxes.h"
#include "pricing/controls.h"
#include "pricing/numbers.h"
#include "pricing/texts.h"

using namespace varnock;
using namespace varnock::dialogtext;

void CVarnockDlg::ApplyTexts(const QList<std::pair<int, QString>>& texts) {
    // As if typed: the quotation goes stale until it is computed again.
    for (const auto& [control, text] : texts) {
        setControlText(control, text);
    }
    MarkQuotationStale();
}

void CVarnockDlg::LoadRememberedPriceList() {
    const QString path = RememberedPriceList();
    if (path.isEmpty()) {
        return;
    }
    // The reader lives in a module of its own: a remembered list loads it (and only it) at
    // start-up, the built-in list does not.
    QString error;
    PriceListReader* reader = LoadPriceListReader(&error);
    if (!reader) {
        Messages sink(*this);
        sink.showMessage(Concat(kRememberedListRefused, kExtrasMissing, error));
        return;
    }
    auto read = reader->ReadPriceListFile(path);
    if (const auto* problem = std::get_if<QString>(&read)) {
        Messages sink(*this);
        sink.showMessage(Concat(kRememberedListRefused, *problem));
        return;
    }
    UsePriceList(std::get<std::shared_ptr<const PriceList>>(std::move(read)), path, false);
}

void CVarnockDlg::OnShowPriceList() {
    if (ExtraWindows* extras = Extras()) {
        extras->ShowPriceListWindow(
            this, m_priceList, m_priceListSource,
            [this](std::shared_ptr<const PriceList> list, const QString& source) {
                return UsePriceList(std::move(list), source);
            });
    }
}

void CVarnockDlg::OnGenerateSheet() {
    Messages sink(*this);
    QByteArray written;
    QString writtenTo;
    const SheetServices services{[] { return QDateTime::currentDateTime(); }, m_chooser,
                                 [&](const QString& path, const QByteArray& bytes) {
                                     auto problem = WriteSheetFile(path, bytes);
                                     if (!problem) {
                                         written = bytes;
                                         writtenTo = path;
                                     }
                                     return problem;
                                 }};
    const bool kept = GenerateSheet(m_record, *this, sink, services) == SheetOutcome::Written;
    ShowWhetherResultsAreCurrent();
    // Every sheet sent is in the book, with its bytes.
    if (kept && m_pricesCurrent) {
        KeepInBook(written, QFileInfo(writtenTo).fileName());
    }
}

void CVarnockDlg::KeepInBook(const QByteArray& sheet, const QString& sheetName) {
    // The boxes as the sheet shows them: the priced ones are the finished quotation's, and the
    // file name, format and results may have been adjusted by hand since.
    HeadlessForm boxes;
    for (const Box& box : Boxes()) {
        if (!box.key.isEmpty()) {
            boxes.setControlText(box.control, controlText(box.control));
        }
    }
    QString error;
    QString line;
    if (ExtraWindows* extras = LoadExtraWindows(&error)) {
        extras->UsePriceList(m_priceList);
        QStringList printed;
        line = extras->KeepQuotation(boxes, sheet, sheetName, &printed);
        if (m_finished && !printed.isEmpty()) {
            m_finished->keptAs = printed;
        }
        WatchDesk(*extras);
    } else {
        line = Concat(kExtrasMissing, error).remove(u'\n');
    }
    auto* item = new QListWidgetItem(line);
    item->setData(Qt::AccessibleTextRole, line);
    m_noticeList->insertItem(1, item);
    m_noticeList->scrollToTop();
}

void CVarnockDlg::WatchDesk(ExtraWindows& extras) {
    const auto follow = [this, &extras] {
        const QString revision = extras.RevisionText();
        if (!revision.isEmpty() && revision != m_revisionText) {
            // Said in the list too, where a screen reader hears it, with the way out.
            const QString line =
                Concat(revision, u"（", kEndRevision, u"：",
                       m_endRevision->shortcut().toString(QKeySequence::NativeText), u"）");
            auto* item = new QListWidgetItem(line);
            item->setData(Qt::AccessibleTextRole, line);
            m_noticeList->insertItem(1, item);
        }
        m_customerName = extras.CustomerName();
        m_revisionText = revision;
        m_endRevision->setEnabled(!revision.isEmpty());
        UpdateCaption();
    };
    if (!m_watchingDesk) {
        m_watchingDesk = true;
        extras.WatchDesk(this, follow);
    }
    follow();
}

void CVarnockDlg::OnShowCustomer() {
    if (ExtraWindows* extras = Extras()) {
        extras->ShowCustomerWindow(this);
    }
}

void CVarnockDlg::OnEndRevision() {
    ExtraWindows* extras = LoadedExtraWindows();
    if (!extras) {
        return;
    }
    const QString pending = m_revisionText;
    const QString ended = extras->EndRevision();
    if (ended.isEmpty()) {
        return;
    }
    // The line that said the revision was waiting gives way to the one saying it was cancelled.
    for (int row = 0; !pending.isEmpty() && row < m_noticeList->count(); ++row) {
        if (m_noticeList->item(row)->text().startsWith(pending)) {
            delete m_noticeList->takeItem(row);
            break;
        }
    }
    const QString line = Concat(u"已取消修订 ", ended);
    auto* item = new QListWidgetItem(line);
    item->setData(Qt::AccessibleTextRole, line);
    m_noticeList->insertItem(1, item);
    m_noticeList->scrollToTop();
}

void CVarnockDlg::OnKeepQuotation() {
    if (!m_pricesCurrent) {
        Messages sink(*this);
        sink.showMessage(kCannotKeep.toString());
        return;
    }
    KeepInBook({}, {});
}

void CVarnockDlg::OnShowQuotationBook() {
    if (ExtraWindows* extras = Extras()) {
        extras->ShowQuotationBook(
            this, [this](const QList<std::pair<int, QString>>& texts, const QString& number) {
                // A finished quotation not kept is not replaced without asking.
                if (m_finished && m_finished->keptAs.isEmpty() &&
                    !m_asker(kReplaceUnkept.toString().arg(number))) {
                    return false;
                }
                ApplyTexts(texts);
                m_finished.reset();
                // The new prices are seen here, in front of 报价记录.
                raise();
                activateWindow();
                return true;
            });
    }
}

ExtraWindows* CVarnockDlg::Extras() {
    QString error;
    ExtraWindows* extras = LoadExtraWindows(&error);
    if (!extras) {
        Messages sink(*this);
        sink.showMessage(Concat(kExtrasMissing, error));
        return nullptr;
    }
    extras->UsePriceList(m_priceList);
    WatchDesk(*extras);
    return extras;
}

void CVarnockDlg::OnShowExplanation() {
    if (ExtraWindows* extras = Extras()) {
        extras->ShowExplanation(this, FollowedBoard(), m_pricesCurrent,
                                [this](int control, QStringView entry) {
                                    ApplyTexts({{control, entry.toString()}});
                                });
    }
}

void CVarnockDlg::OnOpenBoardFiles() {
    const QStringList paths = m_openChooser();
    if (!paths.isEmpty()) {
        ReadBoardFiles(paths);
    }
}

void CVarnockDlg::ReadBoardFiles(const QStringList& paths) {
    if (ExtraWindows* extras = Extras()) {
        extras->ReadBoardFiles(this, paths, [this](const QList<std::pair<int, QString>>& texts) {
            ApplyTexts(texts);
        });
    }
}

// The local files of a drag, or nothing when anything else is dragged.
static QStringList DroppedPaths(const QMimeData* data) {
    QStringList paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) {
            return {};
        }
        paths.append(url.toLocalFile());
    }
    return paths;
}

void CVarnockDlg::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedPaths(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    }
}

void CVarnockDlg::dropEvent(QDropEvent* event) {
    const QStringList paths = DroppedPaths(event->mimeData());
    if (paths.isEmpty()) {
        return;
    }
    event->acceptProposedAction();
    ReadBoardFiles(paths);
}

void CVarnockDlg::OnShowQuantities() {
    ExtraWindows* extras = Extras();
    if (!extras) {
        return;
    }
    extras->ShowQuantityWindow(
        this, FollowedBoard(), m_pricesCurrent, [this](double quantity, QStringView orderType) {
            ApplyTexts(
                {{ctl::Quantity, FormatNumber(quantity)}, {ctl::OrderType, orderType.toString()}});
        });
}

std::optional<QStringList> CVarnockDlg::PrintableLines() {
    // The lines of the finished quotation itself, never of the boxes as they are now.
    if (!m_pricesCurrent) {
        Messages sink(*this);
        sink.showMessage(kCannotPrint.toString());
        return std::nullopt;
    }
    return m_finished->lines;
}

void CVarnockDlg::OnPrintQuotation() {
    const auto lines = PrintableLines();
    if (!lines) {
        return;
    }
    if (ExtraWindows* extras = Extras()) {
        extras->PrintQuotation(this, *lines, QDateTime::currentDateTime(), m_finished->keptAs);
    }
}

void CVarnockDlg::OnSaveQuotationPdf() {
    const auto lines = PrintableLines();
    if (!lines) {
        return;
    }
    ExtraWindows* extras = Extras();
    if (!extras) {
        return;
    }
    const auto path = m_pdfChooser(m_finished->fileName);
    if (!path) {
        return;
    }
    if (const auto reason =
            extras->SaveQuotationPdf(*path, *lines, QDateTime::currentDateTime(),
                                     Concat(kPdfTitle, m_finished->fileName), m_finished->keptAs)) {
        Messages sink(*this);
        sink.showMessage(Concat(kCannotWritePdf, QDir::toNativeSeparators(*path), u'\n', *reason));
    }
}
