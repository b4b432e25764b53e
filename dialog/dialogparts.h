#pragma once
// What the quotation window's two files share: the texts it shows and the route of the
// engine's messages to its message boxes. Private to dialog/.

#include <QMessageBox>
#include <QStringView>

#include "dialog/varnockdlg.h"
#include "pricing/headlessform.h"

namespace varnock::dialogtext {

// The list's context menu.
inline constexpr QStringView kReadBoardFiles = u"读取 Gerber 文件…";
inline constexpr QStringView kShowQuantities = u"数量与批次…";
inline constexpr QStringView kShowExplanation = u"价格明细…";
inline constexpr QStringView kPrint = u"打印报价…";
inline constexpr QStringView kSavePdf = u"保存报价为 PDF…";
inline constexpr QStringView kShowPriceList = u"价目表…";
inline constexpr QStringView kKeepQuotation = u"存入报价记录";
inline constexpr QStringView kShowBook = u"报价记录…";
inline constexpr QStringView kShowCustomer = u"客户…";
inline constexpr QStringView kEndRevision = u"取消修订";
inline constexpr QStringView kCustomerCaption = u"  —  客户：";
inline constexpr QStringView kCaptionSeparator = u"  —  ";
inline constexpr QStringView kReplaceUnkept =
    u"主窗口的报价还没有存入报价记录，打开 %1 会替换它。要替换吗？";
inline constexpr QStringView kCannotKeep = u"请先[计算报价]，再存入报价记录";
inline constexpr QStringView kPriceListCaption = u"  —  价目表：";
inline constexpr QStringView kRememberedListRefused =
    u"上次启用的价目表没有启用，仍按内置价目表报价：\n";
inline constexpr QStringView kListNotRemembered = u"价目表已启用，但下次启动时不会记得它：";
inline constexpr QStringView kPdfFilter = u"PDF 文件 (*.pdf)";
inline constexpr QStringView kBoardFilesFilter = u"Gerber 压缩包 (*.zip);;所有文件 (*)";
inline constexpr QStringView kCannotWritePdf = u"无法写入 PDF 文件：";
inline constexpr QStringView kPdfFallbackName = u"报价";
inline constexpr QStringView kPdfTitle = u"PCB 报价：";
inline constexpr QStringView kContextMenuName = u"报价操作";
// Printing and PDF take the prices of a finished quotation whose boxes are unchanged.
inline constexpr QStringView kCannotPrint = u"请先[计算报价]，再打印报价或保存为 PDF";
// What assistive technology hears of a dimmed price.
inline constexpr QStringView kResultsOutdated = u"已过时：输入已改变，请重新计算报价";
inline constexpr QStringView kExtrasMissing = u"找不到程序的附加模块：\n";

}  // namespace varnock::dialogtext

// Routes the engine's messages to the window's message boxes.
class CVarnockDlg::Messages : public varnock::MessageSink {
public:
    explicit Messages(const CVarnockDlg& dialog) : m_dialog(dialog) {}
    void showMessage(const QString& text) override {
        m_dialog.m_presenter(QMessageBox::Warning, text);
    }
    void showPlainMessage(const QString& text) override {
        m_dialog.m_presenter(QMessageBox::NoIcon, text);
    }

private:
    const CVarnockDlg& m_dialog;
};
