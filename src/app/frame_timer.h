// Frame timer: the time-stamp counter (RDTSC on x86-64, CLOCK_MONOTONIC in
// nanoseconds elsewhere) calibrated once against CLOCK_MONOTONIC, the duration of
// each frame, the animation clock and the eight-frame mean of the frame rate.
// One process-wide instance; never reset.
#pragma once

#include <cstdint>

constexpr int32_t CALIBRATION_LOOP_COUNT = 2500000;
constexpr int32_t FPS_HISTORY_SIZE = 8;

// Time-stamp counter value at the start of the latest frame; 0 before the first.
extern uint64_t frame_timestamp;
// True until the first update_frame_time.
extern bool first_frame;
// Sum of all frame times so far, seconds.
extern float animation_time;
// Frames per second of the last eight counted frames, oldest first.
extern float fps_history[FPS_HISTORY_SIZE];

// Ticks per second of the counter update_frame_time reads. Busy-waits for
// CALIBRATION_LOOP_COUNT iterations. If the reference clock does not advance, or
// the measurement makes no sense, the timer switches to CLOCK_MONOTONIC
// nanoseconds and returns 1e9.
int64_t calibrate_tick_rate();

// Seconds since the previous frame: 0 for the first frame. Advances animation_time.
float update_frame_time(int64_t ticksPerSecond);

// Mean of the last eight frame rates, rounded. A frame time that is not positive
// (the first frame's 0) is not pushed: its rate is not a number. A mean past
// INT32_MAX gives INT32_MAX.
int32_t update_frame_rate(float frameTime);

// --- seams for the demo's options and for tests ---

// The calibration arithmetic: ((t1 - t0) * f) / (c1 - c0), without overflow;
// 0 when the reference interval is not positive or the result is not.
int64_t compute_tick_rate(uint64_t t0, uint64_t t1, int64_t c0, int64_t c1, int64_t f);

// update_frame_time with the counter value given instead of read.
float update_frame_time_at(uint64_t now, int64_t ticksPerSecond);

// Every frame time after the first becomes `seconds` (0 turns this off), so the
// animation is reproducible.
void set_fixed_frame_time(float seconds);

// Reads the counter update_frame_time uses.
uint64_t read_frame_ticks();

// CLOCK_MONOTONIC in seconds: the wall-clock times of the benchmark option, which
// must not depend on the counter's calibration.
double monotonic_seconds();
