// Raw bytes as a request to varnock-serve: read by Beast's parser under the service's limits,
// then answered. Never a crash; every answer is JSON, the page or the metrics, with a status the
// service gives.

#include <QJsonDocument>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <cstdlib>

#include "service/handler.h"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static varnock::service::Handler handler(std::shared_ptr<const varnock::PriceList>(
        std::shared_ptr<void>(), &varnock::BuiltInPriceList()));
    http::request_parser<http::string_body> parser;
    parser.header_limit(varnock::service::kHeadLimit);
    parser.body_limit(varnock::service::kJsonLimit);
    parser.eager(true);
    boost::beast::error_code error;
    size_t used = 0;
    while (used < size && !parser.is_done()) {
        const size_t n = parser.put(boost::asio::buffer(data + used, size - used), error);
        if (error || n == 0) {
            break;
        }
        used += n;
    }
    if (error || !parser.is_done()) {
        return 0;
    }
    const auto& request = parser.get();
    const auto type = request.find(http::field::content_type);
    const varnock::service::Answer answer = handler.Handle(
        {request.method_string(), request.target(),
         type == request.end() ? std::string_view() : std::string_view(type->value()),
         request.body()});
    static const int statuses[] = {200, 400, 404, 405, 413, 415};
    bool known = false;
    for (int status : statuses) {
        known |= answer.status == status;
    }
    if (!known) {
        std::abort();
    }
    if (answer.contentType.starts_with("application/json") &&
        QJsonDocument::fromJson(QByteArray::fromStdString(answer.body)).isNull()) {
        std::abort();
    }
    return 0;
}
