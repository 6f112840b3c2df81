// Frame timer: calibration arithmetic and its fallback, frame times from given
// counter values, the animation clock, the eight-frame rate mean, and the fixed
// frame time of the --fixed-dt option.
#include <gtest/gtest.h>

#include <time.h>

#include "app/frame_timer.h"

namespace {

// The timer keeps its state in globals, so a test that skipped this would start from the last
// one's values. With first_frame true the next update returns 0, and a fixed frame time of 0 turns
// the override off, so frame times come from the counter again.
void reset_timer()
{
    frame_timestamp = 0;
    first_frame = true;
    animation_time = 0.0f;
    for (float& f : fps_history) f = 0.0f;
    set_fixed_frame_time(0.0f);
}

class FrameTimer : public ::testing::Test {
protected:
    void SetUp() override { reset_timer(); }
    // Resetting afterwards as well keeps a fixed frame time or a filled history from outliving the
    // fixture.
    void TearDown() override { reset_timer(); }
};

TEST_F(FrameTimer, CalibrationArithmetic)
{
    struct Case {
        const char* name;
        uint64_t t0, t1;
        int64_t c0, c1, f;
        int64_t want;
    };
    // The expected rate is (t1 - t0) * f / (c1 - c0), so 10 ticks over 3 counts at f = 1 give 3.
    // Two rows have t1 below t0: the wrapped one is 1000 ticks apart modulo 2^64 (100 up to zero,
    // then 900) and is valid, while 200 to 100 is a step back and gives 0, the value for a failed
    // calibration.
    const Case cases[] = {
        {"3 GHz over 2 ms", 1000, 1000 + 6000000, 5, 5 + 2000000, 1000000000, 3000000000},
        {"truncates toward zero", 0, 10, 0, 3, 1, 3},
        {"reference did not advance", 100, 200, 7, 7, 1000000000, 0},
        {"reference went backwards", 100, 200, 9, 7, 1000000000, 0},
        {"counter went backwards", 200, 100, 0, 10, 1000000000, 0},
        // (t1 - t0) * f passes 2^63 here; the quotient is still 3 GHz.
        {"descheduled for 10 s", 0, 30000000000ull, 0, 10000000000, 1000000000, 3000000000},
        {"counter wraps around zero", UINT64_MAX - 99, 900, 0, 1000, 1000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compute_tick_rate(c.t0, c.t1, c.c0, c.c1, c.f), c.want);
    }
}

TEST_F(FrameTimer, CalibrationGivesARateTheFrameTimeCanUse)
{
    const int64_t rate = calibrate_tick_rate();
    ASSERT_GT(rate, 0);
    const uint64_t before = read_frame_ticks();
    // The pause is 20 ms and the bound 19 ms, which leaves 1 ms for the error of the calibrated
    // rate.
    const timespec pause = {0, 20000000};
    nanosleep(&pause, nullptr);
    const uint64_t after = read_frame_ticks();
    // Only a lower bound: a loaded machine may sleep much longer.
    EXPECT_GE(double(after - before) / double(rate), 0.019);
}

TEST_F(FrameTimer, FirstFrameIsZeroThenTicksOverRate)
{
    // The first call has no earlier counter value to subtract, so it only stores this one.
    // Otherwise the frame would last 5 s, the whole counter over the rate.
    EXPECT_EQ(update_frame_time_at(5000000000ull, 1000000000), 0.0f);
    EXPECT_FALSE(first_frame);
    EXPECT_EQ(animation_time, 0.0f);
    EXPECT_EQ(frame_timestamp, 5000000000ull);

    const float dt = update_frame_time_at(5020000000ull, 1000000000);
    EXPECT_FLOAT_EQ(dt, 0.02f);
    EXPECT_FLOAT_EQ(dt * 500.0f, 10.0f);
    EXPECT_FLOAT_EQ(animation_time, 0.02f);

    // 30,000,000 ticks more add 0.03 s to the 0.02 s already on the animation clock.
    update_frame_time_at(5050000000ull, 1000000000);
    EXPECT_FLOAT_EQ(animation_time, 0.05f);
}

TEST_F(FrameTimer, FixedFrameTimeReplacesAllButTheFirst)
{
    set_fixed_frame_time(0.01f);
    // The first frame stays 0 even with a fixed time set. After it the counter no longer matters:
    // 800 ticks and then 1 tick at 1000 a second would be 0.8 s and 0.001 s, yet both frames
    // report 0.01 s.
    EXPECT_EQ(update_frame_time_at(100, 1000), 0.0f);
    EXPECT_EQ(update_frame_time_at(900, 1000), 0.01f);
    EXPECT_EQ(update_frame_time_at(901, 1000), 0.01f);
    EXPECT_FLOAT_EQ(animation_time, 0.02f);
}

TEST_F(FrameTimer, RateIsTheRoundedMeanOfEight)
{
    struct Case {
        const char* name;
        float frameTime;
        int32_t want;
    };
    const Case cases[] = {
        {"50 fps", 0.02f, 50},
        {"59.6 rounds up", 1.0f / 59.6f, 60},
        {"59.4 rounds down", 1.0f / 59.4f, 59},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_timer();
        int32_t fps = 0;
        // Eight equal pushes replace all the zeros left by the reset, so the mean is the rate
        // itself.
        for (int i = 0; i < FPS_HISTORY_SIZE; ++i) fps = update_frame_rate(c.frameTime);
        EXPECT_EQ(fps, c.want);
    }
}

TEST_F(FrameTimer, RateRisesFromZerosAndPushesTheNewestLast)
{
    // The empty slots count as zeros in the mean: 6.25 + 0.5 truncates to 6, and with the second
    // push 18.75 + 0.5 truncates to 19.
    EXPECT_EQ(update_frame_rate(0.02f), 6);  // 50 / 8 + 0.5
    EXPECT_FLOAT_EQ(fps_history[FPS_HISTORY_SIZE - 1], 50.0f);
    EXPECT_EQ(fps_history[0], 0.0f);
    EXPECT_EQ(update_frame_rate(0.01f), 19);  // 150 / 8 + 0.5
    EXPECT_FLOAT_EQ(fps_history[FPS_HISTORY_SIZE - 2], 50.0f);
    EXPECT_FLOAT_EQ(fps_history[FPS_HISTORY_SIZE - 1], 100.0f);
}

TEST_F(FrameTimer, RatePastIntSaturates)
{
    // Converting a float beyond the int32_t range is undefined in C++, so the mean has to be
    // limited before the cast. A single push of 1e11 among seven zeros still averages 1.25e10,
    // well past 2147483647.
    struct Case {
        const char* name;
        float frameTime;
        int pushes;
    };
    // 1 / 1e-45 is infinity in float; rates of 1e10 and 1e11 are finite, their means
    // past INT32_MAX.
    const Case cases[] = {
        {"one tiny frame", 1e-11f, 1},
        {"eight tiny frames", 1e-10f, 8},
        {"infinite rate", 1e-45f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_timer();
        int32_t fps = 0;
        for (int i = 0; i < c.pushes; ++i) fps = update_frame_rate(c.frameTime);
        EXPECT_EQ(fps, INT32_MAX);
    }
    // A microsecond, the shortest fixed frame time, still counts exactly.
    reset_timer();
    int32_t fps = 0;
    for (int i = 0; i < FPS_HISTORY_SIZE; ++i) fps = update_frame_rate(float(1e-6));
    EXPECT_EQ(fps, 1000000);
}

TEST_F(FrameTimer, ZeroFrameTimeDoesNotEnterTheHistory)
{
    for (int i = 0; i < FPS_HISTORY_SIZE; ++i) update_frame_rate(0.02f);
    // A zero frame time, which the first frame has, would divide to infinity and spoil the mean
    // for the next eight frames. The call leaves the history alone and returns the mean it already
    // holds.
    EXPECT_EQ(update_frame_rate(0.0f), 50);
    for (float f : fps_history) EXPECT_FLOAT_EQ(f, 50.0f);
}

}  // namespace
