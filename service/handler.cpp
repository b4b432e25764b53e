#include "handler.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>
#include <array>
#include <variant>

#include "book/bookexchange.h"
#include "cli/whatifcli.h"
#include "fabrication/archive.h"
#include "fabrication/board.h"
#include "output/fabricationtext.h"
#include "pricing/boxes.h"
#include "pricing/controls.h"
#include "pricing/texts.h"
#include "quoting/batch.h"
#include "quoting/fabricationjson.h"
#include "quoting/flatline.h"
#include "quoting/jsonwriter.h"
#include "service/keeper.h"

namespace varnock::service {

namespace {

struct Route {
    std::string_view path;
    std::string_view method;
    std::string_view name;
};
constexpr std::array<Route, 11> kRoutes{{
    {"/", "GET", "page"},
    {"/page.js", "GET", "page"},
    {"/page.css", "GET", "page"},
    {"/healthz", "GET", "healthz"},
    {"/metrics", "GET", "metrics"},
    {"/v1/price-list", "GET", "price-list"},
    {"/v1/quote", "POST", "quote"},
    {"/v1/quantities", "POST", "quantities"},
    {"/v1/explore", "POST", "explore"},
    {"/v1/explain", "POST", "explain"},
    {"/v1/gerber", "POST", "gerber"},
}};

std::string_view PathOf(std::string_view target) {
    return target.substr(0, target.find('?'));
}

const Route* FindRoute(std::string_view target) {
    const std::string_view path = PathOf(target);
    for (const Route& route : kRoutes) {
        if (!route.path.empty() && route.path == path) {
            return &route;
        }
    }
    return nullptr;
}

// Whether a content type is `wanted`, whatever its parameters.
bool IsType(std::string_view contentType, std::string_view wanted) {
    const std::string_view type = contentType.substr(0, contentType.find(';'));
    size_t start = 0, end = type.size();
    while (start < end && type[start] == ' ') {
        ++start;
    }
    while (end > start && type[end - 1] == ' ') {
        --end;
    }
    const std::string_view bare = type.substr(start, end - start);
    if (bare.size() != wanted.size()) {
        return false;
    }
    for (size_t i = 0; i < bare.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(bare[i])) != wanted[i]) {
            return false;
        }
    }
    return true;
}

// A JSON body on one line: line breaks between tokens become blanks. One inside a string is
// not JSON, and is refused in the batch's words for a control character.
std::variant<std::string, std::string> OneLine(std::string_view body) {
    std::string line(body);
    bool inString = false;
    bool escaped = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char& c = line[i];
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            } else if (c == '\n' || c == '\r') {
                return std::variant<std::string, std::string>(
                    std::in_place_index<1>,
                    QStringLiteral("not JSON: control character U+%1 at byte %2 must be escaped")
                        .arg(int(c), 4, 16, QLatin1Char('0'))
                        .arg(i + 1)
                        .toStdString());
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(line));
}

// The label of an input box as the window shows it.
QStringView LabelOf(const Box& box) {
    if (!box.label.isEmpty()) {
        return box.label;
    }
    switch (box.control) {
        case ctl::BoardLength:
            return text::kLabelLength;
        case ctl::BoardWidth:
            return text::kLabelWidth;
        case ctl::CncLength:
            return text::kLabelCnc;
        case ctl::SlotLength:
            return text::kLabelSlot;
        case ctl::Quantity:
            return text::kLabelQuantity;
        default:
            return box.key;
    }
}

}  // namespace

Answer ErrorAnswer(int status, std::string_view code, std::string_view message,
                   std::string_view field) {
    const auto text = [](std::string_view s) {
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    };
    Answer answer;
    answer.status = status;
    answer.body = "{\"error\":{\"code\":";
    quoting::AppendJsonString(answer.body, text(code));
    if (!field.empty()) {
        answer.body += ",\"field\":";
        quoting::AppendJsonString(answer.body, text(field));
    }
    answer.body += ",\"message\":";
    quoting::AppendJsonString(answer.body, text(message));
    answer.body += "}}";
    return answer;
}

std::string RouteOf(std::string_view target) {
    const Route* route = FindRoute(target);
    return route ? std::string(route->name) : std::string("unknown");
}

size_t BodyLimitFor(std::string_view target) {
    return PathOf(target) == "/v1/gerber" ? kZipLimit : kJsonLimit;
}

Handler::Handler(std::shared_ptr<const PriceList> list, QuotationKeeper* keeper)
    : m_list(std::move(list)), m_keeper(keeper) {}

Answer Handler::Handle(const Request& request) const {
    const Route* route = FindRoute(request.target);
    if (!route) {
        Answer answer = ErrorAnswer(404, "not_found", "no such page");
        answer.route = "unknown";
        return answer;
    }
    Answer answer;
    if (request.method != route->method) {
        answer = ErrorAnswer(405, "method_not_allowed", std::string(route->method) + " only");
        answer.allow = std::string(route->method);
    } else if (route->method == "POST" && route->name == "gerber" &&
               !IsType(request.contentType, "application/zip")) {
        answer = ErrorAnswer(415, "unsupported_media_type",
                             "a board's files come as a zip archive (application/zip)");
    } else if (route->method == "POST" && route->name != "gerber" &&
               !IsType(request.contentType, "application/json")) {
        answer = ErrorAnswer(415, "unsupported_media_type", "the body is JSON (application/json)");
    } else if (route->name == "quote") {
        answer = Quote(request.body);
    } else if (route->name == "quantities" || route->name == "explore" ||
               route->name == "explain") {
        answer = WhatIf(route->name, request.body);
    } else if (route->name == "gerber") {
        answer = Gerber(request.target, request.body);
    } else if (route->name == "price-list") {
        answer = PriceListAnswer();
    } else if (route->name == "healthz") {
        answer.body = "{\"status\":\"ok\"}";
    } else if (route->name == "metrics") {
        answer.contentType = "text/plain; version=0.0.4; charset=utf-8";
        answer.body = m_metrics.Text();
    } else {
        answer = Page(PathOf(request.target));
    }
    answer.route = std::string(route->name);
    return answer;
}

Answer Handler::QuoteAndKeep(std::string_view body) const {
    QJsonParseError parse;
    QJsonObject board =
        QJsonDocument::fromJson(QByteArray(body.data(), qsizetype(body.size())), &parse).object();
    if (parse.error != QJsonParseError::NoError) {
        return ErrorAnswer(400, "bad_request", "not JSON: the body is one object");
    }
    const QJsonValue save = board.take(QStringLiteral("save"));
    if (!save.isBool()) {
        return ErrorAnswer(400, "bad_request", "\"save\" is true or false");
    }
    book::Customer customer;
    const std::pair<const char*, QString book::Customer::*> members[] = {
        {"customer", &book::Customer::company},
        {"contact", &book::Customer::contact},
        {"phone", &book::Customer::phone},
        {"address", &book::Customer::address},
        {"note", &book::Customer::note}};
    for (const auto& [key, member] : members) {
        const QJsonValue value = board.take(QLatin1StringView(key));
        if (!value.isUndefined() && !value.isString()) {
            return ErrorAnswer(400, "bad_request", std::string("\"") + key + "\" is text");
        }
        customer.*member = value.toString();
    }
    if (save.toBool() && customer.company.trimmed().isEmpty()) {
        return ErrorAnswer(400, "bad_request",
                           "a quotation to keep names its customer (\"customer\")");
    }
    const QByteArray line = QJsonDocument(board).toJson(QJsonDocument::Compact);
    thread_local quoting::BatchScratch scratch;
    thread_local quoting::JsonAppender output;
    output.clear();
    const bool wanted = save.toBool();
    const int status = quoting::AnswerBatchLine(
        line, 1, *m_list, output, scratch, [&](const quoting::Quotation& quotation) {
            quoting::Kept kept;
            if (!wanted || !quotation.finished) {
                return kept;
            }
            auto result = m_keeper->Keep(quotation, *m_list, customer);
            if (auto* saved = std::get_if<book::KeptQuotation>(&result)) {
                kept.members = book::BookMembers(saved, std::nullopt);
            } else {
                kept.kept = false;
                kept.members = ",\"bookError\":";
                quoting::AppendJsonString(kept.members, std::get<QString>(result));
            }
            return kept;
        });
    Answer answer;
    answer.status = status == quoting::kUnusable ? 400 : 200;
    answer.body.assign(output.view());
    return answer;
}

Answer Handler::Quote(std::string_view body) const {
    if (body.find("\"save\"") != std::string_view::npos) {
        if (!m_keeper) {
            return ErrorAnswer(400, "bad_request",
                               "this service keeps no quotations (it was started without --book)");
        }
        return QuoteAndKeep(body);
    }
    // Exactly what varnock-quote --batch answers for the line.
    thread_local quoting::BatchScratch scratch;
    thread_local quoting::JsonAppender output;
    output.clear();
    // Most bodies are one line already and are read where they are.
    const bool broken = body.find_first_of("\r\n") != std::string_view::npos;
    const auto oneLine =
        broken ? OneLine(body)
               : std::variant<std::string, std::string>(std::in_place_index<0>, std::string());
    if (oneLine.index() == 1) {
        output.clear();
        quoting::AppendErrorJson(output, 1, QString::fromStdString(std::get<1>(oneLine)));
        Answer refused;
        refused.status = 400;
        refused.body.assign(output.view());
        return refused;
    }
    const std::string_view line = broken ? std::string_view(std::get<0>(oneLine)) : body;
    const int status = quoting::AnswerBatchLine(QByteArrayView(line.data(), qsizetype(line.size())),
                                                1, *m_list, output, scratch);
    Answer answer;
    answer.status = status == quoting::kUnusable ? 400 : 200;
    answer.body.assign(output.view());
    return answer;
}

Answer Handler::WhatIf(std::string_view route, std::string_view body) const {
    QJsonParseError parse;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(body.data(), qsizetype(body.size())), &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject()) {
        return ErrorAnswer(400, "bad_request", "not JSON: the body is one object");
    }
    QJsonObject board = document.object();
    QString counts;
    int upTo = 1000;
    if (route == "quantities") {
        const QJsonValue list = board.take(QStringLiteral("quantities"));
        if (!list.isArray() || list.toArray().isEmpty()) {
            return ErrorAnswer(400, "bad_request",
                               "\"quantities\" is an array of whole numbers from 1 on");
        }
        QStringList texts;
        for (const QJsonValue& value : list.toArray()) {
            const double n = value.toDouble(-1);
            if (!value.isDouble() || n < 1 || n != double(qint64(n)) || n > 1e9) {
                return ErrorAnswer(400, "bad_request",
                                   "\"quantities\" is an array of whole numbers from 1 on");
            }
            texts << QString::number(qint64(n));
        }
        counts = texts.join(u',');
    } else if (route == "explore") {
        const QJsonValue value = board.take(QStringLiteral("upTo"));
        if (!value.isUndefined()) {
            const double n = value.toDouble(-1);
            if (!value.isDouble() || n < 1 || n > 100000 || n != double(int(n))) {
                return ErrorAnswer(400, "bad_request",
                                   "\"upTo\" is a whole number from 1 to 100000");
            }
            upTo = int(n);
        }
    }
    const QByteArray line = QJsonDocument(board).toJson(QJsonDocument::Compact);
    quoting::BoxTexts texts;
    QByteArray rawId;
    if (const auto error = quoting::ReadGeneralLine(line, texts, rawId)) {
        return ErrorAnswer(400, "bad_request", error->toStdString());
    }
    QByteArray outBytes, errBytes;
    QBuffer out(&outBytes), err(&errBytes);
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    const int status = route == "quantities"
                           ? cli::RunQuantities(texts, counts, *m_list, true, out, err)
                       : route == "explore" ? cli::RunExplore(texts, upTo, *m_list, true, out, err)
                                            : cli::RunExplain(texts, *m_list, true, out, err);
    if (status == quoting::kUnusable || status == quoting::kStreamFailed) {
        return ErrorAnswer(400, "bad_request", errBytes.trimmed().toStdString());
    }
    Answer answer;
    answer.body = outBytes.trimmed().toStdString();
    return answer;
}

Answer Handler::Gerber(std::string_view target, std::string_view body) const {
    // The archive's name, when the page says it (?name=…), names the board; it is only ever a
    // name, never a path.
    QString name = QStringLiteral("board.zip");
    if (const size_t query = target.find('?'); query != std::string_view::npos) {
        const QUrlQuery parameters(QString::fromUtf8(target.substr(query + 1)));
        QString given = parameters.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded);
        given = given.mid(given.lastIndexOf(u'/') + 1);
        given = given.mid(given.lastIndexOf(u'\\') + 1).left(200);
        if (!given.isEmpty() && given != u"." && given != u"..") {
            name = given;
        }
    }
    auto read = fab::ReadZip(body, name.toStdString());
    if (const auto* problem = std::get_if<fab::ReadProblem>(&read)) {
        return ErrorAnswer(400, "bad_request", ProblemText(*problem).toStdString());
    }
    const fab::BoardSummary summary = fab::Summarise(std::get<fab::InputFiles>(read));
    Answer answer;
    quoting::AppendFabricationJson(answer.body, summary);
    return answer;
}

Answer Handler::PriceListAnswer() const {
    // What the page builds its boxes from: every input box, its label, its list and the text a
    // fresh window shows.
    const HeadlessForm fresh;
    QJsonArray boxes;
    for (const Box& box : Boxes()) {
        if (box.option.isEmpty() || box.control == ctl::FileName ||
            box.control == ctl::FileFormat) {
            continue;
        }
        QJsonArray choices;
        for (const QString& entry : m_list->Choices(box.control)) {
            choices.append(entry);
        }
        boxes.append(QJsonObject{{QStringLiteral("key"), box.key.toString()},
                                 {QStringLiteral("label"), LabelOf(box).toString()},
                                 {QStringLiteral("value"), fresh.text(box.control)},
                                 {QStringLiteral("choices"), choices}});
    }
    const QJsonObject list{
        {QStringLiteral("name"), m_list->name},
        {QStringLiteral("effective"), m_list->effective.isValid()
                                          ? QJsonValue(m_list->effective.toString(Qt::ISODate))
                                          : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("boxes"), boxes}};
    Answer answer;
    answer.body = QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString();
    return answer;
}

Answer Handler::Page(std::string_view path) const {
    // The page's files are built into the program; a path only chooses among them.
    const char* file = path == "/"          ? ":/varnock/page/index.html"
                       : path == "/page.js" ? ":/varnock/page/page.js"
                                            : ":/varnock/page/page.css";
    QFile page(QString::fromLatin1(file));
    if (!page.open(QIODevice::ReadOnly)) {
        return ErrorAnswer(500, "internal", "the page is missing from the program");
    }
    Answer answer;
    answer.contentType = path == "/"          ? "text/html; charset=utf-8"
                         : path == "/page.js" ? "text/javascript; charset=utf-8"
                                              : "text/css; charset=utf-8";
    answer.body = page.readAll().toStdString();
    return answer;
}

}  // namespace varnock::service
