// Streams that block or never end: a FIFO without a writer is refused after a short
// wait, any wait stops when the interruption check asks, a stream whose first bytes
// are refused is not read on, and a device of the wrong kind costs little to refuse.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "image/file_bytes.h"
#include <spotlights/image.h>
#include "support/peak_memory.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A FIFO in the working directory, removed with the object.
struct Fifo {
    std::string path = "stream_test_" + std::to_string(getpid()) + ".fifo";
    Fifo() { mkfifo(path.c_str(), 0600); }
    ~Fifo() { unlink(path.c_str()); }
};

// The far end of a FIFO: opens it after `delay_ms`, writes `chunk` every `pause_ms`
// (once when pause_ms is 0) until `stop` or a closed reader, and counts what it wrote.
class Writer {
public:
    Writer(const std::string& path, Bytes chunk, int pause_ms, int delay_ms = 0)
        : m_thread([=] {
              std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
              const int fd = ::open(path.c_str(), O_WRONLY);
              if (fd < 0) return;
              do {
                  if (!chunk.empty() && ::write(fd, chunk.data(), chunk.size()) <= 0) break;
                  m_written += chunk.size();
                  if (pause_ms) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
              } while (pause_ms && !m_stop);
              ::close(fd);
          })
    {
    }
    ~Writer()
    {
        m_stop = true;
        m_thread.join();
    }
    size_t Written() const { return m_written; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_written{0};
    std::thread m_thread;
};

struct IgnoreSigpipe {
    IgnoreSigpipe() { signal(SIGPIPE, SIG_IGN); }
};
const IgnoreSigpipe g_ignore_sigpipe;

// Becomes true `after_ms` after it is made.
struct Deadline {
    std::chrono::steady_clock::time_point when;
    explicit Deadline(int after_ms)
        : when(std::chrono::steady_clock::now() + std::chrono::milliseconds(after_ms))
    {
    }
    static bool Passed(void* self)
    {
        return std::chrono::steady_clock::now() >= static_cast<Deadline*>(self)->when;
    }
};

int refuse_all(const ByteReader&)
{
    return IMAGE_UNSUPPORTED;
}

TEST(Stream, FifoWithoutAWriterIsRefusedAfterAShortWait)
{
    Fifo fifo;
    FileBytes bytes;
    EXPECT_EQ(bytes.open(fifo.path.c_str()), IMAGE_CANNOT_OPEN);
    EXPECT_NE(std::string(image_failure_reason()).find("without a writer"), std::string::npos)
        << image_failure_reason();
}

// Whatever keeps a load waiting, the interruption check ends the wait; a check that
// stays false lets a late or slow writer's stream through whole.
TEST(Stream, WaitsEndWhenTheCheckAsksAndOnlyThen)
{
    const Bytes ten(10, 0x5a);
    const struct {
        const char* name;
        Bytes chunk;
        int pause_ms, delay_ms;
        bool interrupt;
        int result;
        size_t size;
    } cases[] = {
        {"no writer", {}, 0, -1, true, IMAGE_CANNOT_OPEN, 0},
        {"a writer that sends nothing", {}, 10, 0, true, IMAGE_CANNOT_OPEN, 0},
        {"a writer that never ends", ten, 10, 0, true, IMAGE_CANNOT_OPEN, 0},
        {"a writer that comes late", ten, 0, 300, false, IMAGE_OK, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fifo fifo;
        std::unique_ptr<Writer> writer;
        if (c.delay_ms >= 0) writer.reset(new Writer(fifo.path, c.chunk, c.pause_ms, c.delay_ms));
        Deadline deadline(200);
        if (c.interrupt) image_set_interrupt_check(&Deadline::Passed, &deadline);
        FileBytes bytes;
        const int result = bytes.open(fifo.path.c_str());
        image_set_interrupt_check(nullptr, nullptr);
        EXPECT_EQ(result, c.result) << image_failure_reason();
        EXPECT_EQ(bytes.reader().size, c.size);
        if (c.interrupt) {
            EXPECT_NE(std::string(image_failure_reason()).find("interrupted"), std::string::npos)
                << image_failure_reason();
        }
    }
}

// A device that has nothing to give (a terminal nobody types on) is waited on the same way.
TEST(Stream, SilentDeviceWaitEndsWhenTheCheckAsks)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    Deadline deadline(200);
    image_set_interrupt_check(&Deadline::Passed, &deadline);
    FileBytes bytes;
    EXPECT_EQ(bytes.open(terminal.c_str()), IMAGE_CANNOT_OPEN);
    image_set_interrupt_check(nullptr, nullptr);
    EXPECT_NE(std::string(image_failure_reason()).find("interrupted"), std::string::npos)
        << image_failure_reason();
    close(master);
}

TEST(Stream, RefusedHeadStopsTheRead)
{
    Fifo fifo;
    size_t written = 0;
    {
        Writer writer(fifo.path, Bytes(4096, 0x5a), 1);
        FileBytes bytes;
        EXPECT_EQ(bytes.open(fifo.path.c_str(), 0, refuse_all), IMAGE_UNSUPPORTED);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        written = writer.Written();
    }
    // What one read takes and the pipe holds, not the stream's end.
    EXPECT_LT(written, size_t(1) << 20);

    // A stream that ends before its head is long enough is the decoder's to judge.
    Fifo short_fifo;
    Writer writer(short_fifo.path, Bytes(10, 0x5a), 0);
    FileBytes bytes;
    EXPECT_EQ(bytes.open(short_fifo.path.c_str(), 0, refuse_all), IMAGE_OK);
    EXPECT_EQ(bytes.reader().size, 10u);
}

// /dev/zero under every suffix: refused at its first bytes, for a few pages of memory.
TEST(Stream, DeviceOfTheWrongKindCostsLittle)
{
    char dir[] = "/tmp/stream_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    for (const char* suffix : {".png", ".bmp", ".tga", ".pcx", ".jpg", ".gif", ".dds"}) {
        SCOPED_TRACE(suffix);
        const std::string path = std::string(dir) + "/zero" + suffix;
        ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
        const long growth = child_peak_growth_kb([&] {
            unsigned char* pixels = nullptr;
            uint32_t w = 0, h = 0, c = 0, f = 0;
            return load_image(path.c_str(), pixels, w, h, c, f) == IMAGE_UNSUPPORTED;
        });
        unsigned char* pixels = nullptr;
        uint32_t w = 0, h = 0, c = 0, f = 0;
        EXPECT_EQ(load_image(path.c_str(), pixels, w, h, c, f), IMAGE_UNSUPPORTED);
        EXPECT_NE(std::string(image_failure_reason()), "");
        if (peak_growth_is_measurable()) {
            EXPECT_GE(growth, 0) << "the load in the child did not refuse the device";
            EXPECT_LT(growth, 4096) << "kB for " << path;
        }
        unlink(path.c_str());
    }
    rmdir(dir);
}

}  // namespace
