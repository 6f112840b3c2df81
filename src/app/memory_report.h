// The demo's out-of-memory report for the image library's allocator: "apperror.txt" in
// the working directory, then the end of the process with status 1.
#pragma once

// Installs app_exit_on_memory_error as the allocator's report.
void app_install_memory_report();

// Appends the message to the log and ends the process with status 1.
[[noreturn]] void app_exit_on_memory_error(const char* message);

// Appends one printf-style message to "apperror.txt", after a header the first time
// in a run. Writes nothing when the file cannot be opened.
void app_log_memory_error(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Test seam: zeroes the allocator's counters and forgets that the log header was written.
void app_reset_alloc_state();
