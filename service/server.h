#pragma once
// The HTTP side of the quoting service: Boost.Beast over Asio, every read and write under a
// deadline, request heads and bodies under their limits, a cap on open connections, heavy work
// handed to a bounded pool, each client address held to its share, and a stop that cancels
// long work and lets requests in progress finish.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <memory>

#include "service/addressledger.h"
#include "service/handler.h"
#include "service/workpool.h"

namespace varnock::service {

struct ServerLimits {
    std::chrono::milliseconds requestDeadline{10000};  // from a request's first byte to its end
    std::chrono::milliseconds idleKeepAlive{30000};    // between requests on one connection
    std::chrono::milliseconds writeDeadline{15000};    // for an answer to be taken by its client
    size_t maxConnections = 512;
    // Archives read at once: one inflates to as much as the reader's limit (256 MiB).
    int archives = 1;
    PoolLimits pool;
    LedgerLimits ledger;
    // X-Forwarded-For from a peer on this machine (nginx in front) names the client.
    bool trustProxy = false;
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
    // Stops accepting and cancels long work; idle connections close now, requests in progress
    // are answered and their connections then closed. Returns at once; the io_context runs out
    // when all are.
    void Stop();
    // Waits until the work pool has nothing left, until `until` at most; true when it has not.
    bool WaitForWork(std::chrono::steady_clock::time_point until);

    class Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

}  // namespace varnock::service
