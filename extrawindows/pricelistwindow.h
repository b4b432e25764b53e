#pragma once
// "价目表": the active price list, a list being edited in tables that check each amount as it
// is typed, how it differs from the built-in list, and a test quotation under both. Opens and
// saves list files and makes a list active.

#include <QDialog>
#include <functional>
#include <memory>
#include <optional>

#include "dialog/extrawindows.h"
#include "pricing/pricelist.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace varnock {

class PriceListWindow : public QDialog {
public:
    using PathChooser = std::function<std::optional<QString>()>;
    // Asks a yes-or-no question; true for yes.
    using Confirmer = std::function<bool(const QString& question)>;

    PriceListWindow(QWidget* parent, ExtraWindows::ApplyPriceList apply);

    // Shows the active list, and edits it when nothing is being edited yet.
    void ShowActive(std::shared_ptr<const PriceList> active, const QString& source);

    // Where a list is opened from and saved to; tests replace them.
    void setOpenChooser(PathChooser chooser) { m_openChooser = std::move(chooser); }
    void setSaveChooser(PathChooser chooser) { m_saveChooser = std::move(chooser); }
    void setConfirmer(Confirmer confirmer) { m_confirm = std::move(confirmer); }

    // Whether the edits may be dropped for `doing` ("关闭程序"): true when there are none or
    // the user says so.
    bool MayDiscard(const QString& doing);

    // Opens a list file into the editor; a refused file leaves the editor as it was and says
    // why. Returns whether it was opened.
    bool OpenFile(const QString& path);
    // The list in the editor when every amount is valid, else nothing.
    std::optional<PriceList> EditedList() const;

private:
    void CreateWidgets();
    void Edit(const PriceList& list, const QString& source);
    void FillTables();
    void OnItemChanged(QTableWidgetItem* item);
    void Recheck();
    void UpdateTestQuotation();
    void OnOpen();
    bool OnSaveAs();
    void OnActivate();
    void OnBuiltIn();

    ExtraWindows::ApplyPriceList m_apply;
    PathChooser m_openChooser;
    PathChooser m_saveChooser;
    Confirmer m_confirm;

    std::shared_ptr<const PriceList> m_active;
    QString m_activeSource;

    PriceList m_edited;       // the amounts as last read from valid cells
    QString m_editedSource;   // the file it came from or was saved to; empty: built in
    bool m_modified = false;  // changed since it was opened or saved
    int m_invalidCells = 0;
    std::optional<QString> m_listProblem;  // a rule of the whole list it breaks
    bool m_filling = false;

    QLabel* m_activeLabel = nullptr;
    QLabel* m_editingLabel = nullptr;
    QLineEdit* m_name = nullptr;
    QTableWidget* m_layers = nullptr;
    QTableWidget* m_surcharges = nullptr;
    QTableWidget* m_others = nullptr;
    QLabel* m_problem = nullptr;
    QListWidget* m_differences = nullptr;
    QLineEdit* m_testLength = nullptr;
    QLineEdit* m_testWidth = nullptr;
    QLineEdit* m_testQuantity = nullptr;
    QComboBox* m_testLayers = nullptr;
    QComboBox* m_testOrderType = nullptr;
    QLabel* m_testResult = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_activateButton = nullptr;
};

}  // namespace varnock
