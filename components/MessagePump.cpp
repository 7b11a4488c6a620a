#include "components/MessagePump.h"

#include <QCoreApplication>
#include <QTimer>

namespace MessagePump {

void pumpMessages()
{
    // Posted events are sent first; the wait happens only when none was pending.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void pumpMessagesFor(int milliseconds)
{
    // A single-shot wake-up bounds the blocking wait.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(milliseconds);
    pumpMessages();
}

} // namespace MessagePump
