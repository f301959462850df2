#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <type_traits>
#include <utility>

namespace plimsy {

// Runs blocking work (files, the keyring) on the global thread pool. A coroutine awaits the future (with
// QCoroFuture) while its thread goes on with its events. What `work` uses must outlive it.
template <typename Work> QFuture<std::invoke_result_t<Work &>> onWorkerThread(Work work)
{
    using Result = std::invoke_result_t<Work &>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

} // namespace plimsy
