#pragma once
// The HTTP side of the quoting service: Boost.Beast over Asio, every read and write under a
// deadline, request heads and bodies under their limits, a cap on open connections, and a
// stop that lets requests in progress finish.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <memory>

#include "service/handler.h"

namespace varnock::service {

struct ServerLimits {
    std::chrono::milliseconds requestDeadline{10000};  // from a request's first byte to its end
    std::chrono::milliseconds idleKeepAlive{30000};    // between requests on one connection
    size_t maxConnections = 512;
};

class Server {
public:
    Server(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
           Handler& handler, ServerLimits limits = {});
    ~Server();

    // The address it listens on (with the port the system chose, when 0 was asked for).
    boost::asio::ip::tcp::endpoint endpoint() const;
    // Starts accepting connections.
    void Start();
    // Stops accepting; idle connections close now, requests in progress are answered and
    // their connections then closed. Returns at once; the io_context runs out when all are.
    void Stop();

    class Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

}  // namespace varnock::service
