#include "sheet.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringEncoder>
#include <new>

#include "output/buildconfig.h"
#include "output/summary.h"
#include "pricing/quotestate.h"
#include "pricing/texts.h"

namespace varnock {

namespace {

constexpr QStringView kCannotWrite = u"无法写入报价单文件：";
constexpr QStringView kNotGbk = u"报价单中有 GBK 无法表示的字符：";
constexpr QStringView kAllocatingFail = u"Allocating fail";
constexpr QStringView kCrLf = u"\r\n";
// Reasons for targets refused before anything is written.
constexpr QStringView kDanglingLink = u"符号链接指向的文件不存在或无法解析";
constexpr QStringView kIsFolder = u"这是一个文件夹";
constexpr QStringView kNotRegular = u"这不是普通文件（设备、管道或套接字）";
constexpr QStringView kReadOnly = u"文件是只读的";

}  // namespace

QString SheetDateText(const QDateTime& time) {
    return time.toString(QStringLiteral("yyyy-MM-dd   HH:mm:ss"));
}

QString ComposeSheet(const QStringList& quoteLines, const QString& dateText) {
    QStringList lines{
        Concat(u"****** 如确定制板，请把此报价单及被报价PCB文件一并发到邮箱 ",
               VARNOCK_ORDER_ADDRESS),
        kReplyNotice.toString(),
    };
    lines += quoteLines;
    lines += {
        QStringLiteral("          Tamsin"),
        Concat(u"          日期：", dateText),
        QString(74, u'='),
        QStringLiteral("****** 下列相关为必填项，请正确填写，以便联系"),
        QStringLiteral("公司/工厂名称："),
        QStringLiteral("工程联系人/电话："),
        QStringLiteral("订制事宜联系人/电话："),
        QStringLiteral("收货地址："),
        QStringLiteral("收货人/电话："),
        QStringLiteral("日期："),
    };
    QString sheet = kCrLf.toString();
    for (const QString& line : lines) {
        sheet += Concat(line, kCrLf, kCrLf);
    }
    return sheet;
}

GbkText EncodeGbk(const QString& text) {
    QStringEncoder encoder("GBK");
    QByteArray bytes = encoder.encode(text);
    if (!encoder.hasError()) {
        return {bytes, std::nullopt};
    }
    // Find the first character (a whole code point) that does not encode.
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString character = text.mid(i, length);
        QStringEncoder single("GBK");
        const QByteArray encoded = single.encode(character);
        if (single.hasError()) {
            return {{}, character};
        }
        i += length;
    }
    return {{}, QString()};
}

namespace {

// Why an existing target cannot take a sheet, or nothing when it can (or does not exist yet).
// Only a regular file, directly or through a symbolic link, is ever replaced: writing "over" a
// device or a pipe would put a new file in its place, and a link that leads nowhere would be
// replaced by a file of its own.
std::optional<QString> TargetProblem(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink() && !info.exists()) {
        return kDanglingLink.toString();
    }
    if (!info.exists()) {
        return std::nullopt;
    }
    if (info.isDir()) {
        return kIsFolder.toString();
    }
    if (!info.isFile()) {
        return kNotRegular.toString();
    }
    // The permission bits, not access(): a read-only sheet stays read-only for root as well.
    constexpr auto kAnyWrite =
        QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    if (!(info.permissions() & kAnyWrite) || !info.isWritable()) {
        return kReadOnly.toString();
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> WriteSheetFile(const QString& path, const QByteArray& bytes) {
    if (auto problem = TargetProblem(path)) {
        return problem;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return file.errorString();
    }
    // commit() does not report a failure of its own final flush, so flush first: a full disk
    // must not replace the earlier file by a truncated one.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (!file.commit()) {
        return file.errorString();
    }
    return std::nullopt;
}

SheetOutcome GenerateSheet(QuoteRecord& record, FormView& form, MessageSink& sink,
                           const SheetServices& services) {
    if (!IsQuotationFinished(record)) {
        sink.showMessage(kNotComputed.toString());
        return SheetOutcome::Refused;
    }
    // A box that holds no number, or a character the sheet cannot carry, leaves the quotation
    // finished so that the user can mend the box and press again.
    if (!UpdateData(record, form, sink, true)) {
        return SheetOutcome::Kept;
    }
    const QuoteSnapshot snapshot = QuoteSnapshot::Read(form);
    const QString dateText = SheetDateText(services.now());
    record.m_sheetText = ComposeSheet(QuoteLines(snapshot), dateText);
    const GbkText encoded = EncodeGbk(record.m_sheetText);
    if (encoded.unencodable) {
        sink.showMessage(Concat(kNotGbk, *encoded.unencodable));
        return SheetOutcome::Kept;
    }

    // From here on the quotation is taken: another sheet needs another computation.
    MarkQuotationTaken(record);
    const auto path = services.chooseSavePath(snapshot.fileName);
    if (!path) {
        return SheetOutcome::Cancelled;
    }
    record.m_sheetPath = *path;
    try {
        if (const auto reason = services.write(record.m_sheetPath, encoded.bytes)) {
            sink.showMessage(
                Concat(kCannotWrite, QDir::toNativeSeparators(record.m_sheetPath), u'\n', *reason));
            return SheetOutcome::Failed;
        }
    } catch (const std::bad_alloc&) {
        sink.showPlainMessage(kAllocatingFail.toString());
        ExchangeToControls(record, form);
        return SheetOutcome::Failed;
    }
    ExchangeToControls(record, form);
    return SheetOutcome::Written;
}

}  // namespace varnock
