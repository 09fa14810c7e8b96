#pragma once

#include <QObject>

class QSocketNotifier;

namespace qm::ui {

// SIGTERM and SIGINT (the session's end, a service manager, Ctrl+C in a terminal) turned into a signal
// on the main thread: the handler only writes the signal's number into a pipe, whose reading end the
// event loop watches. One instance per process; the previous handlers come back when it goes.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    bool isInstalled() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void received(int signalNumber);

private:
    void drain();

    QSocketNotifier* m_notifier = nullptr;
};

} // namespace qm::ui
