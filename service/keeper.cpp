/*
 * Runs the quotation book on one worker thread of its own. The constructor starts the thread and
 * blocks until Run has opened the book or recorded why not. Run then takes queued jobs off m_jobs
 * under m_mutex and runs them one at a time. Post enqueues a job and wakes the thread; Ask wraps
 * Post with a promise so the caller blocks for the result, and Keep builds its SaveRequest through
 * Ask. The destructor raises m_stop, and the thread finishes what is queued before closing the
 * book on itself.
 */
#include "keeper.h"

#include <future>

namespace varnock::service {

QuotationKeeper::QuotationKeeper(book::BookLocation location) {
    std::promise<void> opened;
    std::future<void> ready = opened.get_future();
    m_thread = std::thread([this, location, &opened] { Run(location, &opened); });
    // Waiting here keeps the local promise alive until Run has set it, and makes m_book and
    // m_problem, written before set_value, visible here before any caller reads them.
    ready.wait();
}

QuotationKeeper::~QuotationKeeper() {
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void QuotationKeeper::Run(book::BookLocation location, std::promise<void>* opened) {
    auto result = book::Book::Open(location);
    if (auto* error = std::get_if<book::BookError>(&result)) {
        m_problem = error->message;
    } else {
        m_book = std::move(std::get<std::unique_ptr<book::Book>>(result));
        if (m_book->readOnly()) {
            m_problem = QStringLiteral("报价簿 %1 只读，报价不能保存").arg(location.display());
        }
    }
    opened->set_value();
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
            // m_stop ends the loop only once the queue is empty, so jobs posted before destruction
            // still run and their blocked callers still get an answer.
            if (m_jobs.empty()) {
                break;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
    // The connection goes with the thread that made it.
    m_book.reset();
}

void QuotationKeeper::Post(std::function<void()> job) {
    {
        const std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

std::variant<book::KeptQuotation, QString> QuotationKeeper::Keep(
    const quoting::Quotation& quotation, const PriceList& list, const book::Customer& customer,
    const QString& clerk, const QString& saveId) {
    // A read-only book has m_book set and m_problem filled, so saves are refused here while Ask
    // still lets reads through.
    if (!m_book || !m_problem.isEmpty()) {
        return m_problem;
    }
    auto saved = Ask<book::KeptQuotation>([&](book::Book& book) {
        book::SaveRequest request;
        request.quotation = &quotation;
        request.list = &list;
        request.customer = customer;
        request.clerk = clerk;
        request.saveId = saveId;
        return book.Save(request);
    });
    if (auto* error = std::get_if<book::BookError>(&saved)) {
        return error->message;
    }
    return std::move(std::get<book::KeptQuotation>(saved));
}

}  // namespace varnock::service
