#pragma once

#include "QuillmereKit/Async/EndsWithObject.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

namespace qm::ui {

class ApplicationModel;

// The one way the application ends, whoever asks: Ctrl+Q, the application menu, the tray's "Quit
// Quillmere", SIGTERM or SIGINT, and the end of the desktop session. A person's request may be
// cancelled in two places, the quick chat's unsaved-changes question and the main chat's "Keep this
// chat?" prompt (the main window comes forward for it); then the chats stop, local work stops, the
// scheduler is let go, the tray item, hot key, observers and key monitor go, and the process exits
// with 0. A signal or the session's end asks nobody and takes the same steps. Each stopping phase
// gets at most `phaseLimit`; one that overruns is logged and left behind, so a stuck step never
// leaves the process half-quit. A request while one is running starts nothing, except that a signal
// during a question does not wait for the answer. Main thread only.
class QuitRoutine : public QObject {
    Q_OBJECT
public:
    // Its coroutines end at a wait it does not outlive (Async/EndsWithObject.h): a routine that goes
    // mid-quit takes no further step.
    using CoroutineLifetime = EndsWithObject;

    enum class Mode {
        Interactive, // a person asked: the prompts may cancel
        Unattended,  // a signal or the session's end: no prompt
    };

    // The parts of the application the routine stops, each optional (empty: skipped). They are read
    // when the routine runs, so the delegate may fill them in after construction.
    struct Hooks {
        std::function<ApplicationModel*()> model;
        std::function<void()> openMain;
        std::function<QCoro::Task<bool>()> confirmQuickChat; // false: the person cancelled
        std::function<QCoro::Task<>()> stopQuickChat;
        std::function<void()> stopHotKey;
        std::function<void()> removeTray;
        std::function<void()> removeObservers;
        std::function<void()> removeKeyMonitor;
        std::function<void(int)> exit; // default: QCoreApplication::exit
    };

    static constexpr std::chrono::milliseconds defaultPhaseLimit{10000};

    explicit QuitRoutine(QObject* parent = nullptr);
    ~QuitRoutine() override;

    // The routine of this process, once the delegate has made it; null before.
    static QuitRoutine* current();

    Hooks& hooks() { return m_hooks; }
    void setPhaseLimit(std::chrono::milliseconds limit) { m_phaseLimit = limit; }

    void request(Mode mode = Mode::Interactive);
    // A quit is under way past its questions; only a cancelled prompt clears it.
    bool isTerminating() const { return m_state == State::Terminating; }
    bool isAsking() const { return m_state == State::Asking; }

Q_SIGNALS:
    // The name of each step as it begins, in order.
    void stepStarted(const QString& step);
    // A prompt cancelled the quit; the application goes on.
    void cancelled();

private:
    enum class State { Idle, Asking, Terminating };
    QCoro::Task<void> ask(unsigned generation);
    QCoro::Task<void> terminate(unsigned generation);
    // Runs `work` for at most the phase limit; one that overruns is logged and left to go on alone.
    QCoro::Task<void> bounded(QString step, QCoro::Task<void> work);
    void step(const QString& name);

    Hooks m_hooks;
    std::chrono::milliseconds m_phaseLimit = defaultPhaseLimit;
    State m_state = State::Idle;
    // Each request that runs gets a new number; a routine whose number is no longer current stops.
    unsigned m_generation = 0;
};

} // namespace qm::ui
