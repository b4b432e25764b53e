#pragma once
// The quotation form record, the binding list that ties its members to the window's boxes, and
// the data exchange between the two. The exchange works on any FormView, so the window and the
// command-line tool run the very same code.

#include <QString>
#include <QStringView>
#include <optional>

#include "texts.h"

namespace varnock {

// One quotation, as the window's boxes hold it. Money in yuan, lengths in mm, areas in cm²
// unless said otherwise.
struct QuoteRecord {
    QString m_quoteState;      // "", "未完成计算报价" or "完成计算报价"
    QString m_sheetText;       // text of the sheet being composed
    double m_boardLength = 0;  // 1006
    double m_boardWidth = 0;   // 1015
    double m_cncLength = 0;    // 1016, total edge length routed by CNC
    QString m_fileFormat = StaticText(text::kFileFormatGerber);  // 1026
    QString m_fileName = QStringLiteral("PCB");                  // 1025
    double m_filmFee = 0;                                        // 1019
    double m_balance = 0;       // 1024 (hidden), total minus production cost
    double m_totalCost = 0;     // 1023 (hidden), production cost of the order
    double m_costPerCm2 = 0;    // 1022 (hidden)
    double m_quantity = 0;      // 1018, fractional quantities are used unrounded
    double m_unitPrice = 0;     // 1007, customer price per board
    double m_slotLength = 0;    // 1017
    double m_total = 0;         // 1020, quotation total
    double m_costPerPcs = 0;    // 1030 (hidden), production cost per board
    double m_pricePerCm2 = 0;   // 1021, customer price per cm²
    double m_rateSum = 0;       // 1031 (hidden)
    int m_cncSlotIncluded = 0;  // 1033 (hidden check box)
    QString m_sheetPath;        // 1029 (read-only), last sheet written
    float m_orderArea = 0;      // 1034, m², counted from whole cm²
};

// Where the exchange reads and writes box texts: the window, or a stand-in for it.
class FormView {
public:
    virtual ~FormView() = default;
    // The text a box or choice control shows now (for a choice, its edit field).
    virtual QString controlText(int control) const = 0;
    virtual void setControlText(int control, const QString& text) = 0;
    virtual bool isChecked(int control) const = 0;
    virtual void setChecked(int control, bool checked) = 0;
    // Called after the bad-number message has been closed, so that a window can put the
    // keyboard focus on the offending box.
    virtual void numberRejected(int control) { (void)control; }
};

// Where the program's messages go: message boxes in the window, a list elsewhere.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    // A message in the application's message box (warning icon, one OK button).
    virtual void showMessage(const QString& text) = 0;
    // A message in the window's own message box (no icon).
    virtual void showPlainMessage(const QString& text) { showMessage(text); }
};

// Writes every bound member into its box.
void ExchangeToControls(const QuoteRecord& record, FormView& form);

// Reads the boxes into the record in exchange order. Stops at the first decimal box whose text
// holds no number and returns its control number: members before it are updated, it and those
// after it keep their values.
std::optional<int> ExchangeToRecord(QuoteRecord& record, const FormView& form);

// The exchange as the window runs it: toward the record a failure shows "请输入一个数字。" and
// then hands the offending box to the form. Returns false when the exchange failed.
bool UpdateData(QuoteRecord& record, FormView& form, MessageSink& sink, bool saveAndValidate);

}  // namespace varnock
