#include "bookdesk.h"

#include <QCoreApplication>
#include <QSettings>

#include "output/summary.h"
#include "pricing/boxes.h"
#include "pricing/texts.h"
#include "quoting/quotation.h"

namespace varnock {

namespace {

constexpr QStringView kOrganisation = u"varnock";
constexpr QStringView kApplication = u"varnock";
constexpr QStringView kLocationKey = u"book/location";
constexpr QStringView kValidDaysKey = u"book/validDays";

std::optional<QString> Store(QStringView key, const QVariant& value) {
    QSettings settings(kOrganisation.toString(), kApplication.toString());
    if (value.isNull()) {
        settings.remove(key.toString());
    } else {
        settings.setValue(key.toString(), value);
    }
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        return QStringLiteral("设置没有写入 %1").arg(settings.fileName());
    }
    return std::nullopt;
}

// The desk of the module. Its book's connection must be closed while Qt SQL is still there:
// the module itself is unloaded only after the application object is gone.
BookDesk* g_desk = nullptr;

void CloseTheBook() {
    if (g_desk) {
        g_desk->Close();
    }
}

}  // namespace

BookDesk::BookDesk() {
    g_desk = this;
}

BookDesk::~BookDesk() {
    if (g_desk == this) {
        g_desk = nullptr;
    }
}

void BookDesk::Close() {
    m_book.reset();
    m_openedAt.clear();
}

QString BookDesk::LocationSetting() {
    const QSettings settings(kOrganisation.toString(), kApplication.toString());
    return settings.value(kLocationKey.toString()).toString();
}

QString BookDesk::LocationText() {
    const QString environment = qEnvironmentVariable("VARNOCK_BOOK");
    if (!environment.isEmpty()) {
        return environment;
    }
    const QString setting = LocationSetting();
    return setting.isEmpty() ? book::DefaultBookPath() : setting;
}

std::optional<QString> BookDesk::SetLocationSetting(const QString& text) {
    return Store(kLocationKey, text.trimmed().isEmpty() ? QVariant() : QVariant(text.trimmed()));
}

int BookDesk::ValidDays() {
    const QSettings settings(kOrganisation.toString(), kApplication.toString());
    bool ok = false;
    const int days = settings.value(kValidDaysKey.toString()).toInt(&ok);
    return ok && days >= 1 && days <= 3650 ? days : book::kDefaultValidDays;
}

std::optional<QString> BookDesk::SetValidDays(int days) {
    return Store(kValidDaysKey, days);
}

book::Book* BookDesk::Open(QString* error) {
    const QString where = LocationText();
    if (m_book && m_openedAt == where) {
        return m_book.get();
    }
    m_book.reset();
    auto location = book::ReadBookLocation(where);
    if (const auto* problem = std::get_if<QString>(&location)) {
        *error = *problem;
        return nullptr;
    }
    auto opened = book::Book::Open(std::get<book::BookLocation>(location));
    if (const auto* problem = std::get_if<book::BookError>(&opened)) {
        *error = problem->message;
        return nullptr;
    }
    m_book = std::move(std::get<std::unique_ptr<book::Book>>(opened));
    m_openedAt = where;
    static const bool closedAtExit = [] {
        qAddPostRoutine(CloseTheBook);
        return true;
    }();
    (void)closedAtExit;
    connect(m_book.get(), &book::Book::changed, this, &BookDesk::changed);
    return m_book.get();
}

QString BookDesk::RepeatText(const QString& fileName) {
    QString error;
    book::Book* book = Open(&error);
    if (!book) {
        return QStringLiteral("后续订购：报价记录打不开，不知重复的是哪份报价（%1）").arg(error);
    }
    auto found = book->RepeatOf(fileName);
    if (const auto* problem = std::get_if<book::BookError>(&found)) {
        return QStringLiteral("后续订购：%1").arg(problem->message);
    }
    const QString& number = std::get<QString>(found);
    return number.isEmpty()
               ? QStringLiteral("后续订购：报价记录中没有文件名为“%1”的已成交报价").arg(fileName)
               : QStringLiteral("后续订购：重复已成交的报价 %1（文件名“%2”）")
                     .arg(number, fileName);
}

QString BookDesk::Keep(const HeadlessForm& boxes, const PriceList& list, const QByteArray& sheet,
                       const QString& sheetName) {
    const QString notKept = QStringLiteral("报价没有存入报价记录：");
    // The quotation is priced again from the boxes' texts, and kept only when it gives every
    // figure the window shows: what is kept is what the customer was quoted.
    quoting::BoxTexts texts;
    for (const Box& box : Boxes()) {
        if (!box.option.isEmpty()) {
            texts.append({box.control, boxes.text(box.control)});
        }
    }
    quoting::Quotation quotation = quoting::QuoteBoard(texts, list);
    if (!quotation.finished) {
        return notKept + quotation.state;
    }
    // A result adjusted by hand after the computation is kept as it was sent, and said so.
    QStringList adjusted;
    for (const Box& box : Boxes()) {
        if (!box.key.isEmpty() && quotation.form.text(box.control) != boxes.text(box.control)) {
            adjusted << QStringLiteral("%1 %2（计算所得 %3）")
                            .arg(box.label.isEmpty() ? box.key.toString() : box.label.toString(),
                                 boxes.text(box.control), quotation.form.text(box.control));
            quotation.form.setControlText(box.control, boxes.text(box.control));
        }
    }
    if (!adjusted.isEmpty()) {
        quotation.lines = QuoteLines(QuoteSnapshot::Read(quotation.form));
    }
    QString error;
    book::Book* book = Open(&error);
    if (!book) {
        return notKept + error;
    }
    book::SaveRequest request;
    request.quotation = &quotation;
    request.list = &list;
    request.sheet = sheet;
    request.sheetName = sheetName;
    request.validDays = ValidDays();
    request.reviseNumber = m_revising;
    auto saved = book->Save(request);
    if (const auto* problem = std::get_if<book::BookError>(&saved)) {
        return notKept + problem->message;
    }
    const book::KeptQuotation& kept = std::get<book::KeptQuotation>(saved);
    emit changed();
    QString line = QStringLiteral("已存入报价记录：%1，有效至 %2")
                       .arg(kept.fullNumber(), kept.lastValidDay().toString(Qt::ISODate));
    if (!kept.repeatOf.isEmpty()) {
        line += QStringLiteral("（后续订购自 %1）").arg(kept.repeatOf);
    }
    if (!adjusted.isEmpty()) {
        line += QStringLiteral("；按窗口所示保存：") + adjusted.join(QStringLiteral("，"));
    }
    return line;
}

}  // namespace varnock
