#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <optional>
#include <utility>

namespace qm::test {

namespace detail {
template <class T>
QCoro::Task<void> collect(QCoro::Task<T> task, std::optional<T>& result, QEventLoop& loop)
{
    result.emplace(co_await task);
    loop.quit();
}

inline QCoro::Task<void> collectVoid(QCoro::Task<void> task, bool& finished, QEventLoop& loop)
{
    co_await task;
    finished = true;
    loop.quit();
}
} // namespace detail

// Runs the event loop until `task` has finished and returns its value; nullopt when it has not
// finished after `guard` (a hang guard for a broken test, not a speed limit).
template <class T>
std::optional<T> awaitTask(QCoro::Task<T> task, std::chrono::milliseconds guard = std::chrono::minutes(2))
{
    std::optional<T> result;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    auto runner = detail::collect<T>(std::move(task), result, loop);
    if (!result) {
        timer.start(guard);
        loop.exec();
    }
    if (!result) {
        // The collecting coroutine still refers to this frame's loop and result: never let it
        // resume into them.
        qFatal("awaitTask: the task did not finish");
    }
    return result;
}

// The same for a task without a value: true once it has finished.
inline bool awaitTask(QCoro::Task<void> task, std::chrono::milliseconds guard = std::chrono::minutes(2))
{
    bool finished = false;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    auto runner = detail::collectVoid(std::move(task), finished, loop);
    if (!finished) {
        timer.start(guard);
        loop.exec();
    }
    if (!finished)
        qFatal("awaitTask: the task did not finish");
    return finished;
}

} // namespace qm::test
