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
    // The ticket of the last frame written (frames are written in ticket
    // order; a frame taken off the queue by withdraw() is never written).
    virtual unsigned long long frames_written() const = 0;

    struct Withdrawn {
        int removed = 0;  // frames taken off the queue before they were written
        // One of them was being written: it is not put back if that write
        // fails; whether it reached the box shows in frames_written().
        unsigned long long in_flight = 0;
    };
    // Takes the frames with tickets first..last off the queue while they still
    // wait.  Frames already written stay written.
    virtual Withdrawn withdraw(unsigned long long first, unsigned long long last)
    {
        (void)first;
        (void)last;
        return {};
    }
};
