// Test-side control of the simulated box.  The simulator is a shared library
// that exports the hidapi functions; tests link it (or preload it) in place
// of the real hidapi and steer it through these functions.  The running
// program can be steered from outside through the control file named by
// ORVOLO_SIM_CONTROL (see sim/README.md).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "box_state.h"

namespace sim {

// Back to a freshly powered box, configured from the environment again.
void reset();

// Cable: unplug makes open, read and write fail until replug.
void unplug();
void replug();
bool plugged();
// The box is listed but cannot be opened, as without the udev rule.
void deny_access(bool denied);

// Model id reported in byte 1 of the global reply (1 VANTA, 2 ISTRA).
void set_model(int model_id);

// Delay before every reply becomes readable, in milliseconds.
void set_reply_delay_ms(int ms);
// Whether parameter frames are answered, and after what delay.
void set_param_replies(bool answer, int delay_ms);
// Music at the inputs (meters wander) or silence (inputs read -100 dB).
void set_signal(bool on);

// Fault injection: the next n replies are garbage (random bytes, byte 0
// outside 170..180) or short (fewer than 64 bytes).
void inject_garbage_replies(int n);
void inject_short_replies(int n, int length);

// Everything that crossed the wire since the last clear, oldest first.
std::vector<std::vector<uint8_t>> frames_written();
std::vector<std::vector<uint8_t>> frames_read();
void clear_frame_log();

// Counters of hidapi calls, for link tests.
int open_calls();
int write_calls();
int read_calls();
// The time-out of the first read after each write since the last
// clear_frame_log, in order: how long the program let the box answer.
std::vector<int> read_timeouts_after_writes();

// The box's whole state, to compare with what the program sent or to set
// up a case.  Setting it leaves the link (plug, faults, queued replies) alone.
BoxState box_state();
void set_box_state(const BoxState& state);

// Runs one control-file command ("unplug", "delay 50", ...); false when the
// line is not a command.
bool run_control_command(const std::string& line);

// Replies waiting to be read.
int pending_replies();

// Called on the writing thread for every frame hid_write accepts, after the
// box has taken it (benchmarks time the road to the wire with it).  An empty
// function removes the observer.
void set_write_observer(std::function<void(const std::vector<uint8_t>&)> observer);

}  // namespace sim
