#include "server.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <optional>
#include <vector>

namespace varnock::service {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Only the service itself: no other site's scripts, styles, frames or forms.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; "
    "form-action 'self'";
// A refused connection's answer may take this long to go out.
constexpr std::chrono::seconds kRefusalWrite{2};

class Session;

}  // namespace

class Server::Shared {
public:
    Shared(net::io_context& io, Handler& handler, ServerLimits limits)
        : io(io), acceptor(net::make_strand(io)), handler(handler), limits(limits) {}

    void Accept();
    void Register(const std::shared_ptr<Session>& session);
    void Stop();

    net::io_context& io;
    tcp::acceptor acceptor;
    Handler& handler;
    ServerLimits limits;
    std::atomic<bool> stopping = false;
    std::mutex mutex;
    std::vector<std::weak_ptr<Session>> sessions;
    std::weak_ptr<Shared> self;
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket&& socket, std::shared_ptr<Server::Shared> shared)
        : m_stream(std::move(socket)),
          m_deadline(m_stream.get_executor()),
          m_shared(std::move(shared)) {
        m_shared->handler.metrics().Opened();
    }
    ~Session() { m_shared->handler.metrics().Closed(); }

    void Run() {
        net::dispatch(m_stream.get_executor(),
                      [self = shared_from_this()] { self->WaitForRequest(); });
    }

    // The next connection over the cap: answered 503 at once, then closed.
    void RefuseAtOnce() {
        net::dispatch(m_stream.get_executor(), [self = shared_from_this()] {
            self->m_started = std::chrono::steady_clock::now();
            self->Refuse(503, "too many connections; try again shortly", "connections");
        });
    }

    // Stopping: an idle connection closes now; one answering closes after its answer.
    void Stop() {
        net::post(m_stream.get_executor(), [self = shared_from_this()] {
            if (!self->m_busy) {
                self->Close();
            }
        });
    }

private:
    void WaitForRequest() {
        m_busy = false;
        if (m_shared->stopping) {
            return Close();
        }
        if (m_buffer.size() > 0) {
            return ReadHead();  // the next request has begun already
        }
        // Idle between requests: the connection closes after the keep-alive time.
        m_stream.expires_after(m_shared->limits.idleKeepAlive);
        m_stream.async_read_some(
            m_buffer.prepare(4096),
            [self = shared_from_this()](beast::error_code error, size_t bytes) {
                self->m_buffer.commit(bytes);
                if (error || bytes == 0) {
                    return self->Close();
                }
                self->ReadHead();
            });
    }

    void ReadHead() {
        m_busy = true;
        m_timedOut = false;
        m_started = std::chrono::steady_clock::now();
        // One deadline from the request's first byte to its last, however slowly it comes.
        m_stream.expires_never();
        m_deadline.expires_after(m_shared->limits.requestDeadline);
        m_deadline.async_wait([weak = weak_from_this()](beast::error_code error) {
            if (auto self = weak.lock(); self && !error) {
                self->m_timedOut = true;
                beast::error_code ignored;
                self->m_stream.socket().cancel(ignored);
            }
        });
        m_parser.emplace();
        m_parser->header_limit(kHeadLimit);
        m_parser->body_limit(kJsonLimit);
        http::async_read_header(
            m_stream, m_buffer, *m_parser,
            [self = shared_from_this()](beast::error_code error, size_t) { self->OnHead(error); });
    }

    // A read that failed: answered when it can be, else the connection closes.
    void ReadFailed(beast::error_code error) {
        m_deadline.cancel();
        if (m_timedOut) {
            return Refuse(408, "the request took too long", "too_slow");
        }
        if (error == http::error::header_limit) {
            return Refuse(431, "the request head is larger than 8 KiB", "head_too_large");
        }
        if (error == http::error::body_limit) {
            return Refuse(413, "the body is larger than this route takes", "body_too_large");
        }
        if (error == http::error::end_of_stream || error == net::error::eof ||
            error == net::error::connection_reset || error == net::error::operation_aborted) {
            return Close();
        }
        Refuse(400, "not a usable HTTP request", "bad_request");
    }

    void OnHead(beast::error_code error) {
        if (error) {
            return ReadFailed(error);
        }
        const auto& head = m_parser->get();
        const size_t limit = BodyLimitFor(head.target());
        // A body announced larger than the route takes is refused before a byte of it is read.
        if (const auto length = m_parser->content_length(); length && *length > limit) {
            m_deadline.cancel();
            return Refuse(413, "the body is larger than this route takes", "body_too_large");
        }
        m_parser->body_limit(limit);
        http::async_read(m_stream, m_buffer, *m_parser,
                         [self = shared_from_this()](beast::error_code error, size_t) {
                             self->OnRequest(error);
                         });
    }

    void OnRequest(beast::error_code error) {
        if (error) {
            return ReadFailed(error);
        }
        m_deadline.cancel();
        const http::request<http::string_body>& request = m_parser->get();
        const auto type = request.find(http::field::content_type);
        Answer answer = m_shared->handler.Handle(
            {request.method_string(), request.target(),
             type == request.end() ? std::string_view() : std::string_view(type->value()),
             request.body()});
        Send(std::move(answer), request.keep_alive() && !m_shared->stopping);
    }

    void Refuse(int status, std::string_view message, const char* reason) {
        m_shared->handler.metrics().Refused(reason);
        Answer answer = ErrorAnswer(status, reason, message);
        answer.route = "refused";
        Send(std::move(answer), false);
    }

    void Send(Answer answer, bool keepAlive) {
        m_response = {};
        m_response.version(11);
        m_response.result(static_cast<unsigned>(answer.status));
        m_response.set(http::field::content_type, answer.contentType);
        m_response.set("X-Content-Type-Options", "nosniff");
        m_response.set("Content-Security-Policy", kContentSecurityPolicy);
        m_response.set(http::field::cache_control, "no-store");
        if (!answer.allow.empty()) {
            m_response.set(http::field::allow, answer.allow);
        }
        m_response.keep_alive(keepAlive);
        m_response.body() = std::move(answer.body);
        m_response.prepare_payload();
        m_shared->handler.metrics().Request(answer.route, answer.status,
                                            std::chrono::steady_clock::now() - m_started);
        m_stream.expires_after(keepAlive ? m_shared->limits.requestDeadline
                                         : std::chrono::milliseconds(kRefusalWrite));
        http::async_write(m_stream, m_response,
                          [self = shared_from_this(), keepAlive](beast::error_code error, size_t) {
                              if (error || !keepAlive) {
                                  return self->Close();
                              }
                              self->WaitForRequest();
                          });
    }

    void Close() {
        m_deadline.cancel();
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        m_stream.close();
    }

    beast::tcp_stream m_stream;
    net::steady_timer m_deadline;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    http::response<http::string_body> m_response;
    std::shared_ptr<Server::Shared> m_shared;
    std::chrono::steady_clock::time_point m_started;
    bool m_busy = false;
    bool m_timedOut = false;
};

}  // namespace

void Server::Shared::Register(const std::shared_ptr<Session>& session) {
    const std::lock_guard lock(mutex);
    std::erase_if(sessions, [](const std::weak_ptr<Session>& s) { return s.expired(); });
    sessions.push_back(session);
}

void Server::Shared::Accept() {
    acceptor.async_accept(
        net::make_strand(io), [this](beast::error_code error, tcp::socket socket) {
            auto keep = self.lock();
            if (!keep || stopping) {
                return;
            }
            if (!error) {
                const bool full = handler.metrics().open() >= long(limits.maxConnections);
                auto session = std::make_shared<Session>(std::move(socket), keep);
                if (full) {
                    session->RefuseAtOnce();
                } else {
                    Register(session);
                    session->Run();
                }
            }
            Accept();
        });
}

void Server::Shared::Stop() {
    stopping = true;
    net::post(acceptor.get_executor(), [keep = self.lock()] {
        beast::error_code ignored;
        keep->acceptor.close(ignored);
    });
    const std::lock_guard lock(mutex);
    for (const auto& weak : sessions) {
        if (auto session = weak.lock()) {
            session->Stop();
        }
    }
}

Server::Server(net::io_context& io, const tcp::endpoint& endpoint, Handler& handler,
               ServerLimits limits)
    : m_shared(std::make_shared<Shared>(io, handler, limits)) {
    m_shared->self = m_shared;
    m_shared->acceptor.open(endpoint.protocol());
    m_shared->acceptor.set_option(net::socket_base::reuse_address(true));
    m_shared->acceptor.bind(endpoint);
    m_shared->acceptor.listen(net::socket_base::max_listen_connections);
}

Server::~Server() = default;

tcp::endpoint Server::endpoint() const {
    return m_shared->acceptor.local_endpoint();
}

void Server::Start() {
    m_shared->Accept();
}

void Server::Stop() {
    m_shared->Stop();
}

}  // namespace varnock::service
