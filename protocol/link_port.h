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
