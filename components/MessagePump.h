#pragma once

// Message processing for the waits of the probes. The waits test their flags
// between passes; every flag is changed by an event handler, so a pass may
// sleep until the next event arrives without changing any outcome.
namespace MessagePump {

// One pass: dispatches every pending event of this thread; when none is
// pending, blocks until the next one arrives and dispatches it.
void pumpMessages();

// Waits at most `milliseconds` for an event to arrive, then dispatches what
// is pending. Returns at once when events are already pending.
void pumpMessagesFor(int milliseconds);

} // namespace MessagePump
