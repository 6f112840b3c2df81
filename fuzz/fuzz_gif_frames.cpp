// libFuzzer target for load_gif_frames_memory: every frame of each input is composed and
// read to its last byte; a failed load must leave the frames as they were. The byte limit
// is lowered so that files claiming many large frames are refused quickly; the limit
// checks themselves are the unit tests'.
#include "fuzz_input.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    image_set_limits(0, 32u << 20);
    ImageFrames frames;
    if (load_gif_frames_memory(data, size, frames) != IMAGE_OK) {
        if (frames.pixels || frames.delays || frames.count) std::abort();
        return 0;
    }
    if (frames.count == 0 || (frames.components != 3 && frames.components != 4)) std::abort();
    volatile unsigned char last = frames.frame(frames.count - 1)[frames.frame_bytes() - 1];
    volatile uint32_t delay = frames.delays[frames.count - 1];
    (void)last;
    (void)delay;
    return 0;
}
