// The calling thread's interruption check, which a load waiting on a stream asks.
#pragma once

// True when the calling thread's interruption check (image_set_interrupt_check) asks a
// waiting load to stop.
bool image_interrupt_requested();
