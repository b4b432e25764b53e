#pragma once
// The service's quotation book: one thread of its own holds the book's connection (a Qt SQL
// connection belongs to the thread that made it), and the answering threads hand it their
// quotations to keep, one at a time.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include "book/book.h"

namespace varnock::service {

class QuotationKeeper {
public:
    // Opens the book on the keeper's thread; `problem()` says when it could not.
    explicit QuotationKeeper(book::BookLocation location);
    ~QuotationKeeper();

    const QString& problem() const { return m_problem; }

    // Keeps a finished quotation priced under `list` for `clerk`; a `saveId` already kept gives
    // back that quotation. The kept quotation, or why it was not.
    std::variant<book::KeptQuotation, QString> Keep(const quoting::Quotation& quotation,
                                                    const PriceList& list,
                                                    const book::Customer& customer,
                                                    const QString& clerk = QStringLiteral("web"),
                                                    const QString& saveId = {});

    // Runs `job` with the book on the keeper's thread and gives back its result, or why the
    // book could not be asked.
    template <class T>
    book::BookResult<T> Ask(const std::function<book::BookResult<T>(book::Book&)>& job) {
        if (!m_book) {
            return book::BookError{m_problem};
        }
        std::promise<book::BookResult<T>> done;
        auto answer = done.get_future();
        Post([&] { done.set_value(job(*m_book)); });
        return answer.get();
    }

private:
    void Run(book::BookLocation location, std::promise<void>* opened);
    void Post(std::function<void()> job);

    std::unique_ptr<book::Book> m_book;
    QString m_problem;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace varnock::service
