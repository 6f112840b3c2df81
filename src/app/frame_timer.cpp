// Frame timer. On x86-64 the time-stamp counter is read with RDTSC and its rate
// measured once against CLOCK_MONOTONIC (a 1 GHz reference); elsewhere, or when
// that measurement fails, CLOCK_MONOTONIC nanoseconds are the ticks themselves.
#include "app/frame_timer.h"

#include <time.h>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

uint64_t frame_timestamp = 0;
bool first_frame = true;
float animation_time = 0.0f;
float fps_history[FPS_HISTORY_SIZE] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};

namespace {

constexpr int64_t NANOSECONDS_PER_SECOND = 1000000000;

#if defined(__x86_64__)
bool g_useTimeStampCounter = true;
#else
bool g_useTimeStampCounter = false;
#endif
float g_fixedFrameTime = 0.0f;

int64_t monotonic_nanoseconds()
{
    timespec ts = {0, 0};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * NANOSECONDS_PER_SECOND + ts.tv_nsec;
}

uint64_t time_stamp_counter()
{
#if defined(__x86_64__)
    return __rdtsc();
#else
    return uint64_t(monotonic_nanoseconds());
#endif
}

}  // namespace

uint64_t read_frame_ticks()
{
    return g_useTimeStampCounter ? time_stamp_counter() : uint64_t(monotonic_nanoseconds());
}

double monotonic_seconds()
{
    timespec ts = {0, 0};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

int64_t compute_tick_rate(uint64_t t0, uint64_t t1, int64_t c0, int64_t c1, int64_t f)
{
    const int64_t reference = c1 - c0;
    const int64_t ticks = int64_t(t1 - t0);
    if (reference <= 0 || ticks <= 0 || f <= 0) return 0;
    // A descheduled busy wait can make (t1 - t0) * f pass 2^63.
    const __int128 rate = __int128(ticks) * f / reference;
    if (rate <= 0 || rate > __int128(INT64_MAX)) return 0;
    return int64_t(rate);
}

int64_t calibrate_tick_rate()
{
    const int64_t f = NANOSECONDS_PER_SECOND;
    const int64_t c0 = monotonic_nanoseconds();
    const uint64_t t0 = time_stamp_counter();
    // volatile keeps the loop: a wait the compiler removes measures nothing.
    for (volatile int32_t n = CALIBRATION_LOOP_COUNT; n > 0; n = n - 1) {
    }
    const int64_t c1 = monotonic_nanoseconds();
    const uint64_t t1 = time_stamp_counter();

    int64_t rate = 0;
#if defined(__x86_64__)
    rate = compute_tick_rate(t0, t1, c0, c1, f);
#else
    (void)t0;
    (void)t1;
    (void)c0;
    (void)c1;
#endif
    if (rate > 0) {
        g_useTimeStampCounter = true;
        return rate;
    }
    g_useTimeStampCounter = false;
    return NANOSECONDS_PER_SECOND;
}

float update_frame_time_at(uint64_t now, int64_t ticksPerSecond)
{
    uint64_t previous = frame_timestamp;
    frame_timestamp = now;
    const bool first = first_frame;
    if (first_frame) {
        previous = frame_timestamp;
        first_frame = false;
    }
    const int64_t delta = int64_t(frame_timestamp - previous);
    float frameTime = float(double(delta) / double(ticksPerSecond));
    if (!first && g_fixedFrameTime > 0.0f) frameTime = g_fixedFrameTime;
    animation_time += frameTime;
    return frameTime;
}

float update_frame_time(int64_t ticksPerSecond)
{
    return update_frame_time_at(read_frame_ticks(), ticksPerSecond);
}

int32_t update_frame_rate(float frameTime)
{
    // 1/0 would sit in the history as infinity for eight counted frames.
    if (frameTime > 0.0f) {
        for (int32_t i = 0; i + 1 < FPS_HISTORY_SIZE; ++i) fps_history[i] = fps_history[i + 1];
        fps_history[FPS_HISTORY_SIZE - 1] = 1.0f / frameTime;
    }
    double sum = 0.0;
    for (int32_t i = 0; i < FPS_HISTORY_SIZE; ++i) sum += fps_history[i];
    // A frame time of a few ticks gives a rate past int, or infinity.
    const double mean = sum * 0.125 + 0.5;
    if (!(mean < double(INT32_MAX))) return INT32_MAX;
    return int32_t(mean);
}

void set_fixed_frame_time(float seconds)
{
    g_fixedFrameTime = seconds > 0.0f ? seconds : 0.0f;
}
