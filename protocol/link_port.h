// What the rest of the program needs from the HID link: queue a frame, ask
// whether the box is there.  Both are safe to call from any thread.
#pragma once

#include "commands.h"

class LinkPort {
public:
    virtual ~LinkPort() = default;
    virtual void write(const Frame& frame) = 0;
    virtual bool is_connected() const = 0;
};

// A link with a paced queue: every queued frame takes a ticket (1, 2, ...)
// and is on the wire once frames_written() has reached it.  Meter polls go
// ahead of the queue, take no ticket and do not count as written.
class QueuedLink : public LinkPort {
public:
    virtual unsigned long long enqueue(const Frame& frame) = 0;
    // False (and nothing queued) while a poll is already waiting.
    virtual bool enqueue_poll(const Frame& frame) = 0;
    // Frames waiting to be written, polls not counted.
    virtual int queued_frames() = 0;
    virtual unsigned long long frames_written() const = 0;
    // Drops the frames still waiting whose tickets are at most `ticket` (the
    // rest of a transfer the box was lost in); they count as passed, so later
    // tickets keep their order.  Returns how many were dropped.
    virtual int drop_through(unsigned long long ticket)
    {
        (void)ticket;
        return 0;
    }
};
