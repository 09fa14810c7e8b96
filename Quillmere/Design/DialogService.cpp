/*
 * Queues modal questions, shows one at a time and lets each asker wait in a coroutine for the
 * index of the chosen answer. Asker, request and service share a State, and every answer ends in
 * its finish, which stores the index, schedules the waiting coroutine and notifies the service.
 * The service then shows the next question in a later turn of the event loop. Which answer the
 * keys give is worked out from the answers' roles.
 */
#include "DialogService.h"

#include "QuillmereKit/Async/Resume.h"

#include <QCoreApplication>

#include <coroutine>
#include <functional>

namespace qm::ui {

// The first accepting answer settles the matter: if it refuses Return, the result is none, even
// when a cancel answer exists.
std::optional<int> defaultAnswer(std::span<const DialogAnswer> answers)
{
    for (std::size_t i = 0; i < answers.size(); ++i)
        if (answers[i].role == DialogRole::Accept)
            return answers[i].pressedByReturn ? std::optional(static_cast<int>(i)) : std::nullopt;
    return cancelAnswer(answers);
}

std::optional<int> cancelAnswer(std::span<const DialogAnswer> answers)
{
    for (std::size_t i = 0; i < answers.size(); ++i)
        if (answers[i].role == DialogRole::Reject)
            return static_cast<int>(i);
    return std::nullopt;
}

namespace {

std::vector<DialogAnswer> answersOf(const QVariantList& list)
{
    std::vector<DialogAnswer> answers;
    answers.reserve(static_cast<std::size_t>(list.size()));
    // A value of another type becomes a default answer instead of being dropped, so indexes still
    // match the QML list.
    for (const QVariant& answer : list)
        answers.push_back(answer.value<DialogAnswer>());
    return answers;
}

} // namespace

DialogAnswer DialogAnswers::make(const QString& title, DialogRole::Role role, bool pressedByReturn) const
{
    return DialogAnswer{.title = title, .role = role, .pressedByReturn = pressedByReturn};
}

int DialogAnswers::defaultIndex(const QVariantList& answers) const
{
    return defaultAnswer(answersOf(answers)).value_or(-1);
}

int DialogAnswers::cancelIndex(const QVariantList& answers) const
{
    return cancelAnswer(answersOf(answers)).value_or(-1);
}

// Shared by the asker, the request object and the service, so whichever goes first leaves the
// others something valid to touch.
struct DialogRequest::State {
    DialogAlert alert;
    std::optional<int> answer;
    std::coroutine_handle<> waiter;
    std::function<void()> onAnswered; // set by the service while the request is shown

    // The first answer wins and later calls do nothing. The index is stored before the coroutine
    // is scheduled, since await_resume reads it, and the exchanges make sure that waiter and
    // callback are each used once.
    void finish(int index)
    {
        if (answer)
            return;
        answer = index;
        if (auto waiting = std::exchange(waiter, nullptr))
            resumeLater(QCoreApplication::instance(), waiting);
        if (auto notify = std::exchange(onAnswered, nullptr))
            notify();
    }
};

namespace {

struct AnswerAwaiter {
    std::shared_ptr<DialogRequest::State> state;
    // A listener to currentChanged may answer while ask is still in showNext; the coroutine then
    // goes on without suspending.
    bool await_ready() const { return state->answer.has_value(); }
    void await_suspend(std::coroutine_handle<> coroutine) { state->waiter = coroutine; }
    int await_resume() const { return *state->answer; }
};

} // namespace

DialogRequest::DialogRequest(std::shared_ptr<State> state, QObject* parent)
    : QObject(parent), m_state(std::move(state))
{
}

const DialogAlert& DialogRequest::alert() const { return m_state->alert; }

QStringList DialogRequest::buttonTitles() const
{
    QStringList titles;
    for (const auto& answer : m_state->alert.answers)
        titles << answer.title;
    return titles;
}

QVariantList DialogRequest::answers() const
{
    QVariantList answers;
    for (const auto& answer : m_state->alert.answers)
        answers << QVariant::fromValue(answer);
    return answers;
}

bool DialogRequest::choose(int index)
{
    // finish does not check the index, so the range is checked here.
    if (m_state->answer || index < 0 || index >= static_cast<int>(m_state->alert.answers.size()))
        return false;
    m_state->finish(index);
    return true;
}

bool DialogRequest::chooseDefault()
{
    const auto index = m_state->alert.defaultIndex();
    return index && choose(*index);
}

bool DialogRequest::chooseCancel()
{
    const auto index = m_state->alert.cancelIndex();
    return index && choose(*index);
}

bool DialogRequest::chooseTitled(const QString& title)
{
    const auto& answers = m_state->alert.answers;
    for (std::size_t i = 0; i < answers.size(); ++i)
        if (answers[i].title == title)
            return choose(static_cast<int>(i));
    return false;
}

DialogService::DialogService(QObject* parent) : QObject(parent) {}

DialogService::~DialogService()
{
    // Nobody is left to answer: every asker gets the cancel button.
    auto pending = std::move(m_queue);
    // The shown question goes to the front, so askers are answered in the order they asked.
    if (m_currentState)
        pending.push_front(std::exchange(m_currentState, nullptr));
    for (auto& state : pending) {
        // Dropped first, so that finishing does not call back into the service during its
        // destruction.
        state->onAnswered = nullptr;
        state->finish(state->alert.cancelIndex().value_or(-1));
    }
}

QCoro::Task<int> DialogService::ask(DialogAlert alert)
{
    auto state = std::make_shared<DialogRequest::State>();
    state->alert = std::move(alert);
    m_queue.push_back(state);
    // The state, not the request, marks the service as busy: it stays set after an answer until
    // showNext runs.
    if (!m_currentState)
        showNext();
    // Named, and its answer taken apart from the co_return: GCC 12 destroys an awaiter temporary
    // of `co_return co_await` twice, and this one owns a shared pointer.
    AnswerAwaiter awaiter{std::move(state)};
    const int answer = co_await awaiter;
    co_return answer;
}

void DialogService::showNext()
{
    // Deletion waits for the event loop, as the request's own choose may still be on the call
    // stack.
    if (m_current)
        m_current->deleteLater();
    m_current = nullptr;
    m_currentState = nullptr;
    if (!m_queue.empty()) {
        m_currentState = m_queue.front();
        m_queue.pop_front();
        // The callback is stored inside the state, so a shared pointer here would keep the state
        // alive through itself.
        std::weak_ptr<DialogRequest::State> weak = m_currentState;
        QPointer<DialogService> self(this);
        m_currentState->onAnswered = [self, weak] {
            if (auto state = weak.lock(); state && self)
                self->answered(state);
        };
        m_current = new DialogRequest(m_currentState, this);
    }
    // Also emitted when the queue is empty: current is then null and nothing is left to show.
    Q_EMIT currentChanged();
}

void DialogService::answered(const std::shared_ptr<DialogRequest::State>& state)
{
    if (state != m_currentState)
        return;
    // The next prompt appears once this answer's own handling has returned; until then the answered
    // one stays current, so a prompt asked meanwhile queues behind it.
    QMetaObject::invokeMethod(this, [this] { showNext(); }, Qt::QueuedConnection);
}

} // namespace qm::ui
