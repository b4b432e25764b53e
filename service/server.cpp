#include "server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <string>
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
// Bytes read but not yet parsed: a head, or a chunk's size line with its extensions, must fit.
constexpr size_t kReadBuffer = 2 * kHeadLimit;
// Bodies, asked or answered, up to this size are not counted against their client's share.
constexpr size_t kSmallBody = kJsonLimit;
// Seconds a client is asked to wait before it tries again.
constexpr std::string_view kRetrySoon = "2";

// "64 KiB", "25 MiB": a limit as people read it.
std::string SizeText(size_t bytes) {
    return bytes % (1024 * 1024) == 0 ? std::to_string(bytes / (1024 * 1024)) + " MiB"
                                      : std::to_string(bytes / 1024) + " KiB";
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// A request id made here: this run's random prefix and a count.
std::string NextRequestId() {
    static const unsigned prefix = std::random_device()();
    static std::atomic<unsigned long long> count = 0;
    char id[32] = "00000000-";
    // The prefix in eight hexadecimal digits (written at the front, then turned behind the
    // zeros already there), then the count.
    char* const prefixEnd = id + 8;
    char* const start = std::to_chars(id, prefixEnd, prefix, 16).ptr;
    std::rotate(id, start, prefixEnd);
    const auto written = std::to_chars(id + 9, id + sizeof id, ++count, 16);
    return std::string(id, written.ptr);
}

// A request id a proxy in front gave: a short token of letters, digits, '-' and '_'.
bool UsableRequestId(std::string_view id) {
    if (id.empty() || id.size() > 64) {
        return false;
    }
    for (const char c : id) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') {
            return false;
        }
    }
    return true;
}

// Work that may take long or wait for the book goes to the pool: the what-if tables, archives,
// saves, kept quotations, and whatever a shop key is checked for.
bool IsHeavy(const http::request<http::string_body>& request) {
    const std::string_view target = request.target();
    const std::string_view path = target.substr(0, target.find('?'));
    if (path.starts_with("/q/") || request.find(http::field::authorization) != request.end()) {
        return true;
    }
    if (request.method() != http::verb::post) {
        return false;
    }
    return path == "/v1/quantities" || path == "/v1/explore" || path == "/v1/explain" ||
           path == "/v1/gerber" ||
           (path == "/v1/quote" && request.body().find("\"save\"") != std::string::npos);
}

class Session;

}  // namespace

class Server::Shared {
public:
    Shared(net::io_context& io, Handler& handler, ServerLimits limits)
        : io(io),
          acceptor(net::make_strand(io)),
          acceptPause(acceptor.get_executor()),
          handler(handler),
          limits(limits),
          pool(limits.pool),
          ledger(limits.ledger) {}

    void Accept();
    void Register(const std::shared_ptr<Session>& session);
    void Stop();

    net::io_context& io;
    tcp::acceptor acceptor;
    net::steady_timer acceptPause;
    std::chrono::milliseconds acceptBackoff{0};
    Handler& handler;
    ServerLimits limits;
    WorkPool pool;
    AddressLedger ledger;
    std::atomic<bool> stopping = false;
    std::atomic<int> archives = 0;  // being read in the pool
    std::mutex mutex;
    std::vector<std::weak_ptr<Session>> sessions;
    std::weak_ptr<Shared> self;
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket&& socket, std::shared_ptr<Server::Shared> shared, tcp::endpoint peer)
        : m_stream(std::move(socket)),
          m_deadline(m_stream.get_executor()),
          m_buffer(kReadBuffer),
          m_shared(std::move(shared)),
          m_peer(peer.address().to_string()),
          m_peerLoopback(peer.address().is_loopback()) {
        m_shared->handler.metrics().Opened();
    }
    ~Session() {
        GiveBack();
        if (m_countsConnection) {
            m_shared->ledger.GiveConnection(m_peer);
        }
        m_shared->handler.metrics().Closed();
    }

    // A connection through a proxy we trust is that proxy's, not its clients': the proxy
    // keeps its own count.
    bool ProxyConnection() const { return m_shared->limits.trustProxy && m_peerLoopback; }
    void CountConnection() { m_countsConnection = true; }
    const std::string& peer() const { return m_peer; }

    void Run() {
        net::dispatch(m_stream.get_executor(),
                      [self = shared_from_this()] { self->WaitForRequest(); });
    }

    // Refused as soon as it opens (too many connections), then closed.
    void RefuseAtOnce(int status, std::string_view code, std::string_view message) {
        net::dispatch(m_stream.get_executor(), [self = shared_from_this(), status, code, message] {
            self->m_started = std::chrono::steady_clock::now();
            self->Refuse(status, message, code, kRetrySoon);
        });
    }

    // Stopping: long work is told to give up; an idle connection closes now, one answering
    // closes after its answer.
    void Stop() {
        {
            const std::lock_guard lock(m_cancelMutex);
            if (m_cancel) {
                m_cancel->store(true);
            }
        }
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
        m_requestId.clear();
        m_client = m_peer;
        m_clientLoopback = m_peerLoopback;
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
        // The head is read under the largest limit of any route, so that the parser does not
        // refuse an archive's Content-Length before its route is known; the route's own limit
        // follows once the head is in.
        m_parser->body_limit(std::max(kZipLimit, kJsonLimit));
        http::async_read_header(
            m_stream, m_buffer, *m_parser,
            [self = shared_from_this()](beast::error_code error, size_t) { self->OnHead(error); });
    }

    // A read that failed: answered when it can be, else the connection closes.
    void ReadFailed(beast::error_code error) {
        m_deadline.cancel();
        if (m_timedOut) {
            return Refuse(408,
                          "请求超时：须在 " +
                              std::to_string(m_shared->limits.requestDeadline.count() / 1000) +
                              " 秒内发完",
                          "too_slow");
        }
        if (error == http::error::header_limit) {
            return Refuse(431, "请求头超过 " + SizeText(kHeadLimit), "head_too_large");
        }
        if (error == http::error::body_limit) {
            return Refuse(413, BodyTooLarge(), "body_too_large");
        }
        if (error == http::error::buffer_overflow) {
            return Refuse(400, "分块长度行（含扩展）过长", "chunk_extension_too_long");
        }
        if (error == http::error::end_of_stream || error == net::error::eof ||
            error == net::error::connection_reset || error == net::error::operation_aborted) {
            return Close();
        }
        Refuse(400, "不是可用的 HTTP 请求", "bad_request");
    }

    std::string BodyTooLarge() const {
        const size_t limit = m_parser ? BodyLimitFor(m_parser->get().target()) : kJsonLimit;
        return "请求体超过此路径的上限 " + SizeText(limit);
    }

    void OnHead(beast::error_code error) {
        if (error) {
            return ReadFailed(error);
        }
        const auto& head = m_parser->get();
        if (const auto id = head.find("X-Request-Id");
            ProxyConnection() && id != head.end() && UsableRequestId(id->value())) {
            m_requestId = std::string(id->value());
        } else {
            m_requestId = NextRequestId();
        }
        if (head.version() >= 11 && head.count(http::field::host) != 1) {
            m_deadline.cancel();
            return Refuse(400, "HTTP/1.1 请求须带一个 Host 头", "bad_request");
        }
        // Only the one coding the parser reads is taken; anything else would leave the body to
        // be read as a further request.
        if (head.count(http::field::transfer_encoding) > 0) {
            const auto coding = head.find(http::field::transfer_encoding);
            if (head.count(http::field::transfer_encoding) != 1 ||
                !beast::iequals(Trimmed(coding->value()), "chunked") || !m_parser->chunked()) {
                m_deadline.cancel();
                return Refuse(501, "不支持此传输编码：只接受 chunked", "not_implemented");
            }
        }
        const size_t limit = BodyLimitFor(head.target());
        // A body announced larger than the route takes is refused before a byte of it is read.
        const auto length = m_parser->content_length();
        if (length && *length > limit) {
            m_deadline.cancel();
            return Refuse(413, BodyTooLarge(), "body_too_large");
        }
        m_parser->body_limit(limit);
        // A large body is held in memory until answered: it counts against its client's share.
        const size_t holds = m_parser->chunked() ? limit : length.value_or(0);
        if (holds > kSmallBody) {
            FindClient(head);
            if (!Hold(holds)) {
                return;
            }
        }
        const auto expect = head.find(http::field::expect);
        if (expect != head.end() && beast::iequals(Trimmed(expect->value()), "100-continue") &&
            head.version() >= 11 && (m_parser->chunked() || length.value_or(0) > 0)) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            return net::async_write(m_stream, net::buffer(kContinue.data(), kContinue.size()),
                                    [self = shared_from_this()](beast::error_code error, size_t) {
                                        if (error) {
                                            return self->ReadFailed(error);
                                        }
                                        self->ReadBody();
                                    });
        }
        ReadBody();
    }

    void ReadBody() {
        http::async_read(m_stream, m_buffer, *m_parser,
                         [self = shared_from_this()](beast::error_code error, size_t) {
                             self->OnRequest(error);
                         });
    }

    // Who asks: the peer, or, through a proxy on this machine that we trust, the last address
    // its X-Forwarded-For names (the one the proxy itself saw).
    void FindClient(const http::request_header<>& head) {
        m_client = m_peer;
        m_clientLoopback = m_peerLoopback;
        if (!ProxyConnection()) {
            return;
        }
        std::string_view last;
        const auto [first, end] = head.equal_range("X-Forwarded-For");
        for (auto field = first; field != end; ++field) {
            last = field->value();
        }
        last = Trimmed(
            last.substr(last.rfind(',') == std::string_view::npos ? 0 : last.rfind(',') + 1));
        boost::system::error_code error;
        const auto address = net::ip::make_address(last, error);
        if (!last.empty() && !error) {
            m_client = address.to_string();
            m_clientLoopback = address.is_loopback();
        }
    }

    // Counts `bytes` against the client's share; when they do not fit, the request is refused
    // and false returned.
    bool Hold(size_t bytes) {
        switch (m_shared->ledger.TakeAnswerBytes(m_client, bytes)) {
            case AddressLedger::Taken::kYes:
                m_heldBytes += bytes;
                m_heldBy = m_client;
                return true;
            case AddressLedger::Taken::kAddressFull:
                m_deadline.cancel();
                Refuse(429, "此地址同时传送的数据过多，请稍后再试", "too_many_requests",
                       kRetrySoon);
                return false;
            case AddressLedger::Taken::kServiceFull:
                break;
        }
        m_deadline.cancel();
        Refuse(503, "服务正忙，请稍后再试", "busy", kRetrySoon);
        return false;
    }

    void GiveBack() {
        if (m_heldBytes > 0) {
            m_shared->ledger.GiveAnswerBytes(m_heldBy, m_heldBytes);
            m_heldBytes = 0;
        }
    }

    void OnRequest(beast::error_code error) {
        if (error) {
            return ReadFailed(error);
        }
        m_deadline.cancel();
        const http::request<http::string_body>& request = m_parser->get();
        FindClient(request);
        m_head = request.method() == http::verb::head;
        const auto field = [&request](auto name) {
            const auto found = request.find(name);
            return found == request.end() ? std::string_view() : std::string_view(found->value());
        };
        Request asked;
        // HEAD is answered as GET is, without the body.
        asked.method = m_head ? std::string_view("GET") : request.method_string();
        asked.target = request.target();
        asked.contentType = field(http::field::content_type);
        asked.body = request.body();
        asked.authorization = field(http::field::authorization);
        asked.idempotencyKey = field("Idempotency-Key");
        asked.clientAddress = m_client;
        asked.loopback = m_clientLoopback;
        if (!IsHeavy(request)) {
            return Send(m_shared->handler.Handle(asked));
        }
        RunOnPool(asked, request.method() == http::verb::post &&
                             asked.target.substr(0, asked.target.find('?')) == "/v1/gerber");
    }

    void RunOnPool(Request asked, bool archive) {
        if (m_shared->ledger.TakeSeat(m_client) != AddressLedger::Taken::kYes) {
            return Send(Busy(429, "此地址同时进行的计算过多，请稍后再试", "too_many_requests"));
        }
        if (archive && ++m_shared->archives > m_shared->limits.archives) {
            --m_shared->archives;
            m_shared->ledger.GiveSeat(m_client);
            return Send(Busy(503, "服务正忙，请稍后再试", "busy"));
        }
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        SetCancel(cancel);
        asked.cancel = cancel.get();
        const auto queued = std::chrono::steady_clock::now();
        const bool taken = m_shared->pool.TrySubmit(cancel, [self = shared_from_this(), asked,
                                                             queued, archive] {
            Answer answer;
            if (std::chrono::steady_clock::now() - queued >=
                self->m_shared->limits.pool.queueWait) {
                answer = self->Busy(503, "服务正忙，请稍后再试", "busy");
            } else if (asked.cancel->load()) {
                answer = self->Busy(503, "服务正在停止，请稍后再试", "stopping");
            } else {
                answer = self->m_shared->handler.Handle(asked);
            }
            if (archive) {
                --self->m_shared->archives;
            }
            net::post(self->m_stream.get_executor(), [self, answer = std::move(answer)]() mutable {
                self->m_shared->ledger.GiveSeat(self->m_client);
                self->SetCancel({});
                self->Send(std::move(answer));
            });
        });
        if (!taken) {
            if (archive) {
                --m_shared->archives;
            }
            m_shared->ledger.GiveSeat(m_client);
            SetCancel({});
            Send(Busy(503, "服务正忙，请稍后再试", "busy"));
        }
    }

    void SetCancel(std::shared_ptr<std::atomic<bool>> cancel) {
        const std::lock_guard lock(m_cancelMutex);
        m_cancel = std::move(cancel);
    }

    // A refusal that asks the client to come back shortly.
    Answer Busy(int status, std::string_view message, std::string_view code) const {
        m_shared->handler.metrics().Refused(std::string(code));
        Answer answer = ErrorAnswer(status, code, message);
        answer.route = "refused";
        answer.headers.emplace_back("Retry-After", kRetrySoon);
        return answer;
    }

    void Refuse(int status, std::string_view message, std::string_view code,
                std::string_view retryAfter = {}) {
        m_shared->handler.metrics().Refused(std::string(code));
        Answer answer = ErrorAnswer(status, code, message);
        answer.route = "refused";
        if (!retryAfter.empty()) {
            answer.headers.emplace_back("Retry-After", retryAfter);
        }
        Send(std::move(answer), false);
    }

    void Send(Answer answer, bool keepAlive = true) {
        keepAlive = keepAlive && m_parser && m_parser->get().keep_alive() && !m_shared->stopping;
        // A large answer is held until its client has taken it: it counts against its share.
        if (answer.body.size() > kSmallBody) {
            const auto taken = m_shared->ledger.TakeAnswerBytes(m_client, answer.body.size());
            if (taken == AddressLedger::Taken::kYes) {
                m_heldBytes += answer.body.size();
                m_heldBy = m_client;
            } else if (taken == AddressLedger::Taken::kAddressFull) {
                answer = Busy(429, "此地址同时传送的数据过多，请稍后再试", "too_many_requests");
            } else {
                answer = Busy(503, "服务正忙，请稍后再试", "busy");
            }
        }
        m_response = {};
        m_response.version(11);
        m_response.result(static_cast<unsigned>(answer.status));
        m_response.set(http::field::content_type, answer.contentType);
        m_response.set("X-Content-Type-Options", "nosniff");
        m_response.set("Content-Security-Policy", kContentSecurityPolicy);
        m_response.set(http::field::cache_control, "no-store");
        if (m_requestId.empty()) {
            m_requestId = NextRequestId();  // refused before its head was whole
        }
        m_response.set("X-Request-Id", m_requestId);
        if (!answer.allow.empty()) {
            m_response.set(http::field::allow, answer.allow);
        }
        for (const auto& [name, value] : answer.headers) {
            m_response.set(name, value);
        }
        m_response.keep_alive(keepAlive);
        if (m_head) {
            m_response.content_length(answer.body.size());
        } else {
            m_response.body() = std::move(answer.body);
            m_response.prepare_payload();
        }
        m_shared->handler.metrics().Request(answer.route, answer.status,
                                            std::chrono::steady_clock::now() - m_started);
        m_stream.expires_after(keepAlive ? m_shared->limits.writeDeadline
                                         : std::chrono::milliseconds(kRefusalWrite));
        http::async_write(m_stream, m_response,
                          [self = shared_from_this(), keepAlive](beast::error_code error, size_t) {
                              // What was asked and answered is let go at once.
                              self->m_response = {};
                              self->m_parser.reset();
                              self->m_head = false;
                              self->GiveBack();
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
    const std::string m_peer;
    const bool m_peerLoopback;
    std::string m_client;  // who asks the request in progress
    bool m_clientLoopback = false;
    std::string m_requestId;
    std::mutex m_cancelMutex;                     // Stop() comes from another thread
    std::shared_ptr<std::atomic<bool>> m_cancel;  // of the work in the pool, while there is
    size_t m_heldBytes = 0;                       // of bodies counted against `m_heldBy`'s share
    std::string m_heldBy;
    std::chrono::steady_clock::time_point m_started;
    bool m_countsConnection = false;
    bool m_busy = false;
    bool m_timedOut = false;
    bool m_head = false;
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
            if (error) {
                // Out of descriptors or memory: waiting is what helps, not trying again at
                // once. The pause doubles up to a second while it lasts.
                acceptBackoff = std::clamp(acceptBackoff * 2, std::chrono::milliseconds(10),
                                           std::chrono::milliseconds(1000));
                handler.metrics().Refused("accept_failed");
                acceptPause.expires_after(acceptBackoff);
                acceptPause.async_wait([keep](beast::error_code waitError) {
                    if (!waitError && !keep->stopping) {
                        keep->Accept();
                    }
                });
                return;
            }
            acceptBackoff = {};
            beast::error_code peerError;
            const tcp::endpoint peer = socket.remote_endpoint(peerError);
            if (peerError) {
                return Accept();  // gone already
            }
            auto session = std::make_shared<Session>(std::move(socket), keep, peer);
            if (handler.metrics().open() > long(limits.maxConnections)) {
                session->RefuseAtOnce(503, "connections", "连接过多，请稍后再试");
            } else if (!session->ProxyConnection() &&
                       ledger.TakeConnection(session->peer()) != AddressLedger::Taken::kYes) {
                session->RefuseAtOnce(429, "too_many_connections", "此地址的连接过多，请稍后再试");
            } else {
                if (!session->ProxyConnection()) {
                    session->CountConnection();
                }
                Register(session);
                session->Run();
            }
            Accept();
        });
}

void Server::Shared::Stop() {
    stopping = true;
    pool.CancelAll();
    net::post(acceptor.get_executor(), [keep = self.lock()] {
        beast::error_code ignored;
        keep->acceptor.close(ignored);
        keep->acceptPause.cancel();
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

Server::~Server() {
    // The workers are joined here, on the thread that lets the server go: a finished job may
    // otherwise drop the last hold on the shared state, and with it the pool, on a worker.
    m_shared->pool.Shutdown();
}

tcp::endpoint Server::endpoint() const {
    return m_shared->acceptor.local_endpoint();
}

void Server::Start() {
    m_shared->Accept();
}

void Server::Stop() {
    m_shared->Stop();
}

bool Server::WaitForWork(std::chrono::steady_clock::time_point until) {
    return m_shared->pool.WaitIdle(until);
}

}  // namespace varnock::service
