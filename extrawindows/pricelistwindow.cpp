/*
 * Edits a price list and shows, beside it, which list is active. Edit copies a list into m_edited
 * and fills the three group tables; typing in a cell or in the name writes back into m_edited,
 * marks it modified and calls Recheck. Recheck finds the first problem, enables 另存为 and 启用 only
 * when there is none, lists the differences from the built-in list and reprices the test board
 * under both lists. m_filling silences itemChanged while the code itself fills cells. Activation
 * goes through the apply callback and, if it is accepted, through ShowActive; opening another
 * list, going back to the built-in one and closing the program all ask MayDiscard first.
 */
#include "pricelistwindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "dialog/dialogtemplate.h"
#include "dialog/filechooser.h"
#include "dialog/messagebox.h"
#include "output/pricelisttext.h"
#include "output/sheet.h"
#include "pricing/controls.h"
#include "pricing/engine.h"
#include "pricing/headlessform.h"
#include "pricing/numbers.h"
#include "pricing/ordertypes.h"
#include "pricing/pricelistcheck.h"
#include "pricing/pricelistfile.h"
#include "pricing/texts.h"

namespace varnock {

namespace {

constexpr QStringView kTitle = u"价目表";
constexpr QStringView kActiveName = u"启用中的价目表";
constexpr QStringView kEditingName = u"正在编辑的价目表";
constexpr QStringView kBuiltInSource = u"内置";
constexpr QStringView kNameLabel = u"名称";
constexpr QStringView kProblemName = u"价目表的问题";
constexpr QStringView kDifferencesName = u"与内置价目表的不同";
constexpr QStringView kNoDifferences = u"与内置价目表相同";
constexpr QStringView kTestName = u"试算";
constexpr QStringView kTestResultName = u"试算结果";
constexpr QStringView kOpen = u"打开…";
constexpr QStringView kSaveAs = u"另存为…";
constexpr QStringView kActivate = u"启用";
constexpr QStringView kBuiltIn = u"内置价目表";
constexpr QStringView kFileFilter = u"价目表 (*.toml);;所有文件 (*)";
constexpr QStringView kNeedName = u"名称不能为空";
constexpr QStringView kCellsInvalid = u"有 %1 个数不对：请改正标红的格子";
constexpr QStringView kModifiedMark = u"（已修改，未保存）";
// Item data roles: an amount cell carries its index in AmountFields, and a multilayer box carries
// its layer index; a cell carries one or the other.
constexpr int kFieldRole = Qt::UserRole;
constexpr int kLayerRole = Qt::UserRole + 1;
// The background of a cell whose text is not an amount; OnItemChanged also reads it back to learn
// whether the cell was already counted as invalid.
const QBrush kInvalidBrush(QColor(255, 214, 214));

// Each table is at least eight text lines high and leaves Tab for moving between widgets.
QTableWidget* MakeTable(QWidget* parent, const QString& objectName, const QString& name) {
    auto* table = new QTableWidget(parent);
    table->setObjectName(objectName);
    table->setAccessibleName(name);
    table->setTabKeyNavigation(false);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->setMinimumHeight(table->fontMetrics().height() * 8);
    return table;
}

// Lays out the fields of one group: rows and columns in the order the fields name them.
void FillGroup(QTableWidget& table, const std::vector<AmountField>& fields, QStringView group,
               PriceList& list) {
    // Example: fields at (row A, column X), (B, X) and (A, Y) give rows A, B and columns X, Y; the
    // cell at B, Y has no field and stays empty.
    QStringList rows, columns;
    for (const AmountField& field : fields) {
        if (field.group != group) {
            continue;
        }
        if (!rows.contains(field.row)) {
            rows << field.row;
        }
        if (!columns.contains(field.column)) {
            columns << field.column;
        }
    }
    // clear() drops the old items and headers before the new shape is set.
    table.clear();
    table.setRowCount(int(rows.size()));
    table.setColumnCount(int(columns.size()));
    table.setVerticalHeaderLabels(rows);
    table.setHorizontalHeaderLabels(columns);
    for (size_t f = 0; f < fields.size(); ++f) {
        const AmountField& field = fields[f];
        if (field.group != group) {
            continue;
        }
        auto* item = new QTableWidgetItem(FormatNumber(field.at(list)));
        // The index is into the whole field list, not into the group, so OnItemChanged can find
        // the field again in a fresh AmountFields of the edited list.
        item->setData(kFieldRole, int(f));
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        table.setItem(int(rows.indexOf(field.row)), int(columns.indexOf(field.column)), item);
    }
}

}  // namespace

PriceListWindow::PriceListWindow(QWidget* parent, ExtraWindows::ApplyPriceList apply)
    : QDialog(parent, kOwnedWindow), m_apply(std::move(apply)) {
    // The file choosers and the question are kept as callables; OnOpen, OnSaveAs and MayDiscard go
    // through them.
    m_openChooser = [this]() -> std::optional<QString> {
        const QString path =
            ChooseFileToOpen(this, kTitle.toString(), QString(), kFileFilter.toString());
        return path.isEmpty() ? std::nullopt : std::optional(path);
    };
    m_saveChooser = [this]() -> std::optional<QString> {
        // The save dialog starts at the list's own file, or at a default name when the list came
        // from no file.
        const QString path = ChooseFileToSave(
            this, kTitle.toString(), m_editedSource.isEmpty() ? u"价目表.toml"_qs : m_editedSource,
            kFileFilter.toString());
        return path.isEmpty() ? std::nullopt : std::optional(path);
    };
    m_confirm = [this](const QString& question) {
        QMessageBox box(QMessageBox::Question, kTitle.toString(), question,
                        QMessageBox::Yes | QMessageBox::No, this);
        box.button(QMessageBox::Yes)->setText(QStringLiteral("丢弃"));
        box.button(QMessageBox::No)->setText(QStringLiteral("保留"));
        // No, which keeps the changes, is the default answer.
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    };
    CreateWidgets();
    // The window starts on the built-in list with no source; ShowActive replaces it unless the
    // user has changed it meanwhile.
    Edit(BuiltInPriceList(), QString());
}

bool PriceListWindow::MayDiscard(const QString& doing) {
    // Without unsaved changes, nothing is asked.
    if (!m_modified) {
        return true;
    }
    // The window is shown and raised so that the question comes up over the list it is about.
    if (isHidden()) {
        show();
    }
    raise();
    return m_confirm(QStringLiteral("价目表“%1”有未保存的修改，%2会丢弃这些修改。丢弃吗？")
                         .arg(m_edited.name, doing));
}

void PriceListWindow::CreateWidgets() {
    setObjectName(QStringLiteral("priceListWindow"));
    setWindowTitle(kTitle.toString());
    setFont(DialogFont());
    QWidget* page = ScrollingPage(*this);

    // The labels below are read by their text; what each is goes in its description. A cell is
    // read by its amount, with its row and column headers.
    m_activeLabel = new QLabel(page);
    m_activeLabel->setObjectName(QStringLiteral("activePriceList"));
    m_activeLabel->setAccessibleDescription(kActiveName.toString());
    m_activeLabel->setWordWrap(true);
    m_activeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_editingLabel = new QLabel(page);
    m_editingLabel->setObjectName(QStringLiteral("editedPriceList"));
    m_editingLabel->setAccessibleDescription(kEditingName.toString());
    m_editingLabel->setWordWrap(true);

    m_name = new QLineEdit(page);
    m_name->setObjectName(QStringLiteral("priceListName"));
    m_name->setAccessibleName(kNameLabel.toString());
    auto* nameLabel = new QLabel(Concat(kNameLabel, u"(&N)："), page);
    nameLabel->setBuddy(m_name);
    // textEdited fires only when the user types, so the setText call in Edit does not mark the
    // list as modified.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_edited.name = text.trimmed();
        m_modified = true;
        Recheck();
    });

    auto* tabs = new QTabWidget(page);
    tabs->setObjectName(QStringLiteral("priceListTabs"));
    // Heard by what it holds (the focus goes on to its tabs).
    tabs->setAccessibleName(QStringLiteral("价目表各组"));
    m_layers = MakeTable(tabs, QStringLiteral("layerRates"), kLayerGroup.toString());
    m_surcharges = MakeTable(tabs, QStringLiteral("surcharges"), kSurchargeGroup.toString());
    m_others = MakeTable(tabs, QStringLiteral("otherRates"), kOtherGroup.toString());
    tabs->addTab(m_layers, kLayerGroup.toString());
    tabs->addTab(m_surcharges, kSurchargeGroup.toString());
    tabs->addTab(m_others, kOtherGroup.toString());
    for (QTableWidget* table : {m_layers, m_surcharges, m_others}) {
        // Every cell edit and every ticked box in the three tables goes to OnItemChanged.
        connect(table, &QTableWidget::itemChanged, this, &PriceListWindow::OnItemChanged);
    }

    m_problem = new QLabel(page);
    m_problem->setObjectName(QStringLiteral("priceListProblem"));
    m_problem->setAccessibleDescription(kProblemName.toString());
    m_problem->setWordWrap(true);
    m_problem->setStyleSheet(QStringLiteral("color: #a00000"));

    m_differences = new QListWidget(page);
    m_differences->setObjectName(QStringLiteral("priceListDifferences"));
    m_differences->setAccessibleName(kDifferencesName.toString());
    m_differences->setMinimumHeight(m_differences->fontMetrics().height() * 4);

    auto* test = new QGroupBox(kTestName.toString(), page);
    auto* testForm = new QFormLayout(test);
    const auto edit = [&](const char* name, QStringView label, const QString& text) {
        auto* line = new QLineEdit(text, test);
        line->setObjectName(QString::fromLatin1(name));
        line->setAccessibleName(label.toString());
        testForm->addRow(label.toString(), line);
        // Any change to a test input, typed or set by code, reprices the test board.
        connect(line, &QLineEdit::textChanged, this, &PriceListWindow::UpdateTestQuotation);
        return line;
    };
    m_testLength = edit("testLength", text::kLabelLength, QStringLiteral("100"));
    m_testWidth = edit("testWidth", text::kLabelWidth, QStringLiteral("100"));
    m_testQuantity = edit("testQuantity", text::kLabelQuantity, QStringLiteral("10"));
    m_testLayers = new QComboBox(test);
    m_testLayers->setObjectName(QStringLiteral("testLayers"));
    m_testLayers->setAccessibleName(text::kLabelLayers.toString());
    testForm->addRow(text::kLabelLayers.toString(), m_testLayers);
    m_testOrderType = new QComboBox(test);
    m_testOrderType->setObjectName(QStringLiteral("testOrderType"));
    m_testOrderType->setAccessibleName(text::kLabelOrderType.toString());
    for (QStringView type : kOrderTypes) {
        m_testOrderType->addItem(type.toString());
    }
    testForm->addRow(text::kLabelOrderType.toString(), m_testOrderType);
    m_testResult = new QLabel(test);
    m_testResult->setObjectName(QStringLiteral("testResult"));
    m_testResult->setAccessibleDescription(kTestResultName.toString());
    m_testResult->setWordWrap(true);
    testForm->addRow(m_testResult);
    connect(m_testLayers, &QComboBox::currentTextChanged, this,
            &PriceListWindow::UpdateTestQuotation);
    connect(m_testOrderType, &QComboBox::currentTextChanged, this,
            &PriceListWindow::UpdateTestQuotation);

    // The action buttons first, Close last: so the Tab chain runs through all of them once.
    auto* buttons = new QDialogButtonBox(page);
    const auto button = [&](const char* name, QStringView text, auto handler) {
        auto* b = buttons->addButton(text.toString(), QDialogButtonBox::ActionRole);
        b->setObjectName(QString::fromLatin1(name));
        // No button is the default, so Enter in a cell or a field does not press one.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, handler);
        return b;
    };
    button("openPriceList", kOpen, &PriceListWindow::OnOpen);
    m_saveButton = button("savePriceList", kSaveAs, [this] { OnSaveAs(); });
    m_activateButton = button("activatePriceList", kActivate, &PriceListWindow::OnActivate);
    button("builtInPriceList", kBuiltIn, &PriceListWindow::OnBuiltIn);
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("close"));
    close->setAutoDefault(false);
    // Close rejects, which only closes the window; unsaved edits stay, since ShowActive leaves a
    // modified list alone when the window is shown again.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);

    auto* right = new QVBoxLayout;
    right->addWidget(new QLabel(kDifferencesName.toString(), page));
    right->addWidget(m_differences, 1);
    right->addWidget(test);
    auto* middle = new QHBoxLayout;
    middle->addWidget(tabs, 5);
    middle->addLayout(right, 2);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(nameLabel);
    nameRow->addWidget(m_name, 1);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(m_activeLabel);
    layout->addWidget(m_editingLabel);
    layout->addLayout(nameRow);
    layout->addLayout(middle, 1);
    layout->addWidget(m_problem);
    layout->addWidget(buttons);
    resize(fontMetrics().averageCharWidth() * 150, fontMetrics().height() * 34);
}

void PriceListWindow::ShowActive(std::shared_ptr<const PriceList> active, const QString& source) {
    // A null list stands for a copy of the built-in list.
    m_active = active ? std::move(active) : std::make_shared<const PriceList>(BuiltInPriceList());
    m_activeSource = source;
    m_activeLabel->setText(Concat(kActiveName, u"：", PriceListTitle(*m_active), u"；来源：",
                                  source.isEmpty() ? kBuiltInSource : QStringView(source)));
    // An unmodified editor follows the active list; a modified one keeps the user's edits.
    if (!m_modified) {
        Edit(*m_active, source);
    }
}

void PriceListWindow::Edit(const PriceList& list, const QString& source) {
    m_edited = list;
    m_editedSource = source;
    // Loading a list discards any edits: the modified mark is cleared before Recheck writes the
    // editing label.
    m_modified = false;
    m_name->setText(list.name);
    FillTables();
    m_testLayers->clear();
    for (const LayerRates& row : list.layers) {
        m_testLayers->addItem(row.text);
    }
    // The layer choice starts at the double-sided entry when the list has one; otherwise
    // setCurrentText leaves the first entry selected.
    m_testLayers->setCurrentText(text::kDoubleSided.toString());
    Recheck();
}

void PriceListWindow::FillTables() {
    // m_filling keeps OnItemChanged from treating these cells as user edits.
    m_filling = true;
    const auto fields = AmountFields(m_edited);
    FillGroup(*m_layers, fields, kLayerGroup, m_edited);
    FillGroup(*m_surcharges, fields, kSurchargeGroup, m_edited);
    FillGroup(*m_others, fields, kOtherGroup, m_edited);
    // The multilayer mark, a box to tick, beside each layer's amounts.
    const int column = m_layers->columnCount();
    m_layers->setColumnCount(column + 1);
    m_layers->setHorizontalHeaderItem(column, new QTableWidgetItem(kMultilayerColumn.toString()));
    // Layer l's box goes in row l, so the rows of the layer group are taken to follow
    // m_edited.layers in order.
    for (size_t l = 0; l < m_edited.layers.size(); ++l) {
        auto* item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(m_edited.layers[l].multilayer ? Qt::Checked : Qt::Unchecked);
        item->setData(kLayerRole, int(l));
        item->setData(Qt::AccessibleTextRole,
                      Concat(m_edited.layers[l].text, u' ', kMultilayerColumn));
        m_layers->setItem(int(l), column, item);
    }
    // Freshly filled cells all hold valid amounts, so no cell counts as invalid.
    m_invalidCells = 0;
    m_filling = false;
}

void PriceListWindow::OnItemChanged(QTableWidgetItem* item) {
    if (m_filling) {
        return;
    }
    m_modified = true;
    // A multilayer box writes straight into its layer; it has no amount to check.
    if (item->data(kLayerRole).isValid()) {
        m_edited.layers.at(size_t(item->data(kLayerRole).toInt())).multilayer =
            item->checkState() == Qt::Checked;
        Recheck();
        return;
    }
    const QVariant field = item->data(kFieldRole);
    if (!field.isValid()) {
        return;
    }
    // This is read before the background changes, so the count moves only when a cell goes between
    // valid and invalid. Example: text that is not an amount, typed into a valid cell, makes the
    // count 1; more such text in the same cell leaves it at 1; a valid amount there brings it back
    // to 0.
    const bool wasInvalid = item->background() == kInvalidBrush;
    const auto value = ReadAmount(item->text());
    // The background, tooltip and description changes below raise itemChanged again; m_filling
    // turns those calls into no-ops.
    m_filling = true;
    if (value) {
        // The field list is rebuilt from m_edited so that the stored index writes into the current
        // list.
        auto fields = AmountFields(m_edited);
        fields.at(size_t(field.toInt())).at(m_edited) = *value;
        item->setBackground(QBrush());
        item->setToolTip(QString());
        item->setData(Qt::AccessibleDescriptionRole, QString());
        m_invalidCells -= wasInvalid ? 1 : 0;
    } else {
        item->setBackground(kInvalidBrush);
        item->setToolTip(kAmountRule.toString());
        item->setData(Qt::AccessibleDescriptionRole, kAmountRule.toString());
        m_invalidCells += wasInvalid ? 0 : 1;
    }
    m_filling = false;
    Recheck();
}

std::optional<PriceList> PriceListWindow::EditedList() const {
    // No list leaves the window while a cell is invalid or Recheck has found a problem.
    if (m_invalidCells > 0 || m_listProblem) {
        return std::nullopt;
    }
    return m_edited;
}

void PriceListWindow::Recheck() {
    m_listProblem.reset();
    // The first problem found wins, in this order: invalid cells, an empty name, the rules of the
    // saved file, then whether the list prices.
    if (m_invalidCells > 0) {
        m_listProblem = kCellsInvalid.toString().arg(m_invalidCells);
    } else if (m_edited.name.isEmpty()) {
        m_listProblem = kNeedName.toString();
    } else {
        // The rules of a list file hold for an edited list as well: it is checked as the file
        // it would be saved as.
        auto read = ParsePriceList(PriceListText(m_edited), kTitle.toString());
        if (const auto* problem = std::get_if<PriceListProblem>(&read)) {
            m_listProblem = problem->what;
        } else {
            // And it prices: its counts are whole, and a test board of each layer finishes.
            m_listProblem = UsabilityProblem(m_edited);
        }
    }
    m_problem->setText(m_listProblem.value_or(QString()));
    // Heard when it changes: the reason Save and 启用 are dimmed.
    m_problem->setAccessibleName(m_problem->text());
    m_saveButton->setEnabled(!m_listProblem);
    m_activateButton->setEnabled(!m_listProblem);
    m_editingLabel->setText(
        Concat(kEditingName, u"：", PriceListTitle(m_edited), u"；来源：",
               m_editedSource.isEmpty() ? kBuiltInSource : QStringView(m_editedSource),
               m_modified ? kModifiedMark : QStringView()));
    m_differences->clear();
    // The differences from the built-in list are shown after every edit, or one line saying there
    // are none.
    const QStringList differences = PriceListDifferences(m_edited, BuiltInPriceList());
    m_differences->addItems(differences.isEmpty() ? QStringList{kNoDifferences.toString()}
                                                  : differences);
    // The test board is repriced after each check, so its result always reflects the edited list.
    UpdateTestQuotation();
}

void PriceListWindow::UpdateTestQuotation() {
    HeadlessForm board;
    board.setControlText(ctl::BoardLength, m_testLength->text());
    board.setControlText(ctl::BoardWidth, m_testWidth->text());
    board.setControlText(ctl::Quantity, m_testQuantity->text());
    board.setControlText(ctl::Layers, m_testLayers->currentText());
    board.setControlText(ctl::OrderType, m_testOrderType->currentText());
    // Each pricing works on its own copy of the board, so one list's run cannot change the other's
    // inputs.
    const auto price = [&board](const PriceList& list) {
        HeadlessForm form = board;
        QuoteRecord record;
        MessageList sink;
        if (ComputeQuote(record, form, sink, list) == QuoteOutcome::Finished) {
            return Concat(form.controlText(ctl::Total), u" ￥");
        }
        // A board that does not finish shows the last message of the run, or nothing if there was
        // none.
        return sink.messages.isEmpty() ? QString() : sink.messages.back().trimmed();
    };
    // A list with a problem is not priced; its problem is shown in place of a price.
    const QString edited = m_listProblem ? *m_listProblem : price(m_edited);
    m_testResult->setText(
        Concat(u"按此价目表：", edited, u"\n按内置价目表：", price(BuiltInPriceList())));
}

bool PriceListWindow::OpenFile(const QString& path) {
    // A file that fails leaves the edited list as it was and shows why; a file that loads replaces
    // the list and discards any edits.
    auto read = LoadPriceListFile(path);
    if (const auto* problem = std::get_if<PriceListProblem>(&read)) {
        m_problem->setText(ChineseMessage(*problem));
        m_problem->setAccessibleName(m_problem->text());
        return false;
    }
    Edit(std::get<PriceList>(read), path);
    return true;
}

void PriceListWindow::OnOpen() {
    if (!MayDiscard(QStringLiteral("打开另一个价目表"))) {
        return;
    }
    if (const auto path = m_openChooser()) {
        OpenFile(*path);
    }
}

bool PriceListWindow::OnSaveAs() {
    // Saving needs a list without problems and a chosen path; if either is missing, the method
    // returns false and nothing is written.
    const auto list = EditedList();
    if (!list) {
        return false;
    }
    const auto path = m_saveChooser();
    if (!path) {
        return false;
    }
    if (const auto problem =
            WriteSheetFile(*path, QByteArray::fromStdString(PriceListText(*list)))) {
        // After a failed write, the edits stay marked as unsaved.
        m_problem->setText(Concat(u"价目表没有保存到 ", *path, u"：", *problem));
        return false;
    }
    m_editedSource = *path;
    m_modified = false;
    // Saved over the active list's file: what the file says is what is priced.
    if (!m_activeSource.isEmpty() &&
        QFileInfo(*path).absoluteFilePath() == QFileInfo(m_activeSource).absoluteFilePath()) {
        auto active = std::make_shared<const PriceList>(*list);
        // The main window may refuse the list; the window shows it as active only when it is
        // accepted.
        if (m_apply(active, *path)) {
            ShowActive(active, *path);
        }
    }
    Recheck();
    return true;
}

void PriceListWindow::OnActivate() {
    // A list is remembered by its file: an edited list is saved first.
    const bool builtIn = m_edited == BuiltInPriceList();
    // Example: the unchanged built-in list is activated with an empty source; the built-in list
    // with one amount changed is saved first, and cancelling that save stops the activation.
    if ((m_modified || m_editedSource.isEmpty()) && !builtIn && !OnSaveAs()) {
        return;
    }
    const auto list = EditedList();
    if (!list) {
        return;
    }
    // A built-in list that was opened from a file keeps that file as its source.
    const QString source = builtIn && m_editedSource.isEmpty() ? QString() : m_editedSource;
    auto active = std::make_shared<const PriceList>(*list);
    if (m_apply(active, source)) {
        m_modified = false;
        ShowActive(active, source);
    }
}

void PriceListWindow::OnBuiltIn() {
    if (!MayDiscard(QStringLiteral("换成内置价目表"))) {
        return;
    }
    // The built-in list is loaded with no source, so activating it later needs no file.
    Edit(BuiltInPriceList(), QString());
}

}  // namespace varnock
