#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

// SIGINT and SIGTERM as a Qt signal on the user-interface thread. The
// handler itself only writes the signal's number into a pipe (nothing else is
// async-signal-safe); the event loop, or any pumping wait of a running
// checkup, reads it and emits received(). A blocking system call is
// interrupted (EINTR), never restarted, so the signal reaches the event loop
// also when the program is stuck in a write. A second signal while the first
// is still being handled ends the process at once with 128 + its number, and
// so does any signal after the relay is destroyed.
// One instance per process.
class SignalRelay : public QObject
{
    Q_OBJECT
public:
    explicit SignalRelay(QObject *parent = nullptr);
    ~SignalRelay() override;

    // Installs the handlers; false if the pipe cannot be made.
    bool install();

signals:
    void received(int signal);

private:
    void readPipe();
    std::unique_ptr<QSocketNotifier> m_notifier;
};
