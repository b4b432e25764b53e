#pragma once
// The quotation window: a thin view over the quotation record, the exchange and the engine.
// The form lives in varnockdlg.cpp; what it hands to the other windows in quotationactions.cpp.

#include <QDialog>
#include <QHash>
#include <QMessageBox>
#include <functional>
#include <memory>
#include <optional>

#include "pricing/headlessform.h"
#include "pricing/pricelist.h"
#include "pricing/record.h"

namespace varnock {
class ExtraWindows;
}

class QAction;
class QListWidget;
class QMenu;
class QScrollArea;

class CVarnockDlg : public QDialog, public varnock::FormView {
    Q_OBJECT

public:
    // Shows one message: the icon, the text. Tests replace it with a recorder.
    using MessagePresenter = std::function<void(QMessageBox::Icon, const QString&)>;
    // Asks for the path to save a sheet to, given the initial file name.
    using SavePathChooser = std::function<std::optional<QString>(const QString& initialName)>;
    // Asks for the files to read a board from; empty when cancelled.
    using OpenPathsChooser = std::function<QStringList()>;
    // Asks a yes-or-no question; true for yes. Tests replace it with an answerer.
    using QuestionAsker = std::function<bool(const QString&)>;

    explicit CVarnockDlg(QWidget* parent = nullptr);
    ~CVarnockDlg() override;

    // Handlers of the four buttons.
    void OnComputeQuote();
    void OnGenerateSheet();
    void OnShowHelp();
    void OnCloseButton();
    // The list's context menu (and their shortcuts).
    void OnOpenBoardFiles();
    void OnShowQuantities();
    void OnShowExplanation();
    void OnPrintQuotation();
    void OnSaveQuotationPdf();
    void OnShowPriceList();
    void OnShowCustomer();
    // Drops a revision waiting for the next save.
    void OnEndRevision();

    // Prices under `list` from now on (read from `source`; empty for the built-in list): the
    // choice lists take its entries, the caption names it, and a shown quotation goes stale.
    // With `remember`, it is also the list of the next start; false when that failed (and
    // said why).
    bool UsePriceList(std::shared_ptr<const varnock::PriceList> list, const QString& source,
                      bool remember = true);
    // Gives the window the program's icon (which its first paint does without).
    void ShowIcon();
    // Makes the list remembered from the last session active; a list that is gone or refused
    // leaves the built-in one and says why.
    void LoadRememberedPriceList();
    const varnock::PriceList& priceList() const { return *m_priceList; }
    const QString& priceListSource() const { return m_priceListSource; }

    // Runs the exchange in one direction; toward the record a failure is shown and the focus
    // goes to the offending box.
    bool UpdateData(bool saveAndValidate = true);

    const varnock::QuoteRecord& record() const { return m_record; }
    void setMessagePresenter(MessagePresenter presenter);
    void setSavePathChooser(SavePathChooser chooser);
    // Asks for the path of a PDF; tests replace it.
    void setPdfPathChooser(SavePathChooser chooser);
    // Asks for a board's Gerber files; tests replace it.
    void setOpenPathsChooser(OpenPathsChooser chooser);
    void setQuestionAsker(QuestionAsker asker) { m_asker = std::move(asker); }

    // Reads a board's fabrication files and offers to fill the form from them (what a drop
    // and Ctrl+O do).
    void ReadBoardFiles(const QStringList& paths);

    // The form's texts, by control number.
    QString controlText(int control) const override;
    void setControlText(int control, const QString& text) override;
    bool isChecked(int control) const override;
    void setChecked(int control, bool checked) override;
    void numberRejected(int control) override;

    // Whether the prices shown belong to the boxes beside them: a computation finished and no
    // priced box changed since (a written sheet does not change that).
    bool pricesAreCurrent() const { return m_pricesCurrent; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void done(int result) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class Messages;

    void CreateControls();
    void ConnectControls();
    void OnInitDialog();
    void FillChoiceLists();
    void ShowQuoteSummary();
    void MarkQuotationStale();
    void ShowWhetherResultsAreCurrent();
    void AddListEntries(const QStringList& entries);
    void CreateActions();
    void MakeResultsReachable();
    // Makes the window fit its screen: when the template is larger than the screen's
    // available area, the controls scroll inside a window that fits.
    void FitToScreen();
    // The open windows that follow the quotation learn whether it is current.
    void TellFollowers();
    // The texts of the boxes that make the price.
    varnock::HeadlessForm Board() const;
    // What the other windows show: the finished quotation's board while it is current, else
    // the boxes as they are (shown dimmed there).
    varnock::HeadlessForm FollowedBoard() const;
    // The quotation lines to print, or nothing (after the refusal) when no finished quotation
    // is shown.
    std::optional<QStringList> PrintableLines();
    // The module of extra windows, or null after saying why it could not be loaded.
    varnock::ExtraWindows* Extras();
    std::optional<QString> ChooseSavePath(const QString& initialName);
    // Keeps the finished quotation in the quotation book (with the sheet just written, if
    // any) and shows its number, or why it was not kept, at the top of the list.
    void KeepInBook(const QByteArray& sheet, const QString& sheetName);
    void OnKeepQuotation();
    void OnShowQuotationBook();
    // Puts texts into the boxes as if typed: the quotation goes stale until computed again.
    void ApplyTexts(const QList<std::pair<int, QString>>& texts);
    // The caption: the program's, then the price list, the customer and a waiting revision.
    void UpdateCaption();
    // Follows the module's customer and waiting revision (once the module is loaded).
    void WatchDesk(varnock::ExtraWindows& extras);

    // The last finished quotation: the board it priced, its lines and its file name.
    struct Finished {
        varnock::HeadlessForm board;
        QStringList lines;
        QString fileName;
        QStringList keptAs;  // what the book kept of it, once kept
    };

    varnock::QuoteRecord m_record;
    QHash<int, QWidget*> m_controls;
    // The built-in list is shared without a copy (an owner-less pointer to the static list).
    std::shared_ptr<const varnock::PriceList> m_priceList{std::shared_ptr<void>(),
                                                          &varnock::BuiltInPriceList()};
    QString m_priceListSource;

    QWidget* m_content = nullptr;  // holds the template's controls
    QScrollArea* m_scroller = nullptr;
    QListWidget* m_noticeList = nullptr;
    QMenu* m_contextMenu = nullptr;

    MessagePresenter m_presenter;
    SavePathChooser m_chooser;
    SavePathChooser m_pdfChooser;
    OpenPathsChooser m_openChooser;
    QuestionAsker m_asker;
    QString m_customerName;
    QString m_revisionText;
    bool m_watchingDesk = false;
    QAction* m_endRevision = nullptr;
    // The last finished quotation, whose prices are in the boxes, and whether no priced box
    // changed since (only ever true with a finished quotation).
    std::optional<Finished> m_finished;
    bool m_pricesCurrent = false;
};
