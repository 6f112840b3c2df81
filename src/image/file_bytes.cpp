// Reading a stream (a FIFO, pipe or device) that may block or never end. The descriptor
// is non-blocking, so every wait is a poll of at most WAIT_SLICE_MS, after which the
// thread's interruption check is asked; a load waiting on a silent writer can always be
// stopped. A FIFO tells "no writer" (read gives 0) from "a writer with nothing yet"
// (EAGAIN), so only the first waits for a writer, and only STREAM_WRITER_WAIT_MS.
#include "image/file_bytes.h"

#include "image/interrupt.h"

#include <poll.h>
#include <time.h>

namespace {

constexpr int WAIT_SLICE_MS = 50;

int64_t monotonic_ms()
{
    timespec ts = {0, 0};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// One slice of waiting for bytes; a FIFO without a writer reports no event, so the
// slice is slept through rather than spun.
void wait_for_bytes(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    const int64_t start = monotonic_ms();
    if (poll(&p, 1, WAIT_SLICE_MS) > 0 && !(p.revents & POLLIN)) {
        const int64_t left = WAIT_SLICE_MS - (monotonic_ms() - start);
        if (left > 0) poll(nullptr, 0, int(left));
    }
}

int interrupted()
{
    return image_fail(IMAGE_CANNOT_OPEN, "interrupted while waiting for the stream's bytes");
}

// Doubles the buffer (from 64 KiB) up to `most` bytes: 0, or the size it could not have,
// with the buffer left as it was.
size_t grow(unsigned char*& buffer, size_t& capacity, uint64_t most)
{
    const uint64_t wanted = capacity ? uint64_t(capacity) * 2 : 65536;
    const size_t grown = size_t(wanted < most ? wanted : most);
    unsigned char* p = static_cast<unsigned char*>(std::realloc(buffer, grown));
    if (!p) return grown;
    buffer = p;
    capacity = grown;
    return 0;
}

}  // namespace

int FileBytes::read_stream(int fd, uint64_t limit, bool cut, bool fifo, StreamHeadCheck head, size_t stopAt)
{
    // Resumed where an earlier call stopped at its `stopAt`, with what it read.
    size_t capacity = m_capacity, got = m_reader.size;
    unsigned char* buffer = m_owned;
    m_owned = nullptr;
    m_reader = {};
    // One byte past the limit is enough to tell a stream that is too long.
    const uint64_t most = cut ? limit : limit + 1;
    // Only a FIFO can be without a writer; it has had one once it gave a byte or EAGAIN.
    bool writerSeen = !fifo || got > 0;
    const int64_t writerDeadline = monotonic_ms() + STREAM_WRITER_WAIT_MS;
    bool headChecked = head == nullptr || got >= STREAM_HEAD_BYTES;
    bool more = false;
    int result = IMAGE_OK;
    for (;;) {
        if (stopAt && got >= stopAt && headChecked) {
            more = true;
            break;
        }
        if (got == capacity) {
            if (uint64_t(capacity) >= most) break;
            const size_t grown = grow(buffer, capacity, most);
            if (grown) {
                std::free(buffer);
                m_capacity = 0;
                m_length = 0;
                return out_of_memory(grown);
            }
        }
        const ssize_t n = ::read(fd, buffer + got, capacity - got);
        if (n > 0) {
            got += size_t(n);
            writerSeen = true;
            if (!headChecked && got >= STREAM_HEAD_BYTES) {
                headChecked = true;
                result = head(ByteReader{buffer, got});
                if (result != IMAGE_OK) break;
            }
            if (uint64_t(got) > limit) break;
            // A stream that never pauses (a device) is stopped here.
            if (image_interrupt_requested()) {
                result = interrupted();
                break;
            }
            continue;
        }
        if (n == 0 && writerSeen) break;  // the end
        const bool again = n < 0 && errno == EAGAIN;
        const bool signalled = n < 0 && errno == EINTR;
        if (n < 0 && !again && !signalled) break;  // a read error ends the stream
        if (again) writerSeen = true;
        if (n == 0 && monotonic_ms() >= writerDeadline) {
            result = image_fail(IMAGE_CANNOT_OPEN, "FIFO without a writer (waited %d ms)",
                                STREAM_WRITER_WAIT_MS);
            break;
        }
        if (image_interrupt_requested()) {
            result = interrupted();
            break;
        }
        if (!signalled) wait_for_bytes(fd);
    }
    if (result == IMAGE_OK && uint64_t(got) > limit) {
        result = image_fail(IMAGE_UNSUPPORTED, "stream longer than the limit of %llu bytes",
                            static_cast<unsigned long long>(limit));
    }
    if (result != IMAGE_OK) {
        std::free(buffer);
        m_capacity = 0;
        m_length = 0;
        return result;
    }
    m_owned = buffer;
    m_capacity = capacity;
    m_reader = {buffer, got};
    m_length = got;
    m_streamMore = more;
    return IMAGE_OK;
}
