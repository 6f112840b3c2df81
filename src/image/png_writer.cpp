// PNG output through libpng with its setjmp error recovery; 8-bit, no interlace,
// default compression. The file handling keeps the target whole whatever fails:
// a disk that fills, a file-size limit, a device that refuses the bytes. Nothing
// waits on a FIFO without a reader, nor long on one that stops reading, and a
// reader that goes away is a failed write, not SIGPIPE.
#include "image/png_writer.h"

#include <png.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Kept apart so that nothing longjmp skips needs a destructor.
bool write_rows(FILE* file, const unsigned char* pixels, uint32_t width, uint32_t height,
                uint32_t components, int depth)
{
    static const int COLOUR_TYPES[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                       PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, depth, COLOUR_TYPES[components], PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // 16-bit rows come in the machine's byte order; PNG stores them big-endian.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (depth == 16) png_set_swap(png);
#endif
    const size_t stride = size_t(width) * components * size_t(depth / 8);
    for (uint32_t y = 0; y < height; ++y) png_write_row(png, pixels + size_t(y) * stride);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The first errno of a failed step, kept through the clean-up that follows (EIO when
// a step failed without one, as libpng may).
struct Failure {
    int error = 0;
    bool note(bool ok)
    {
        if (!ok && error == 0) error = errno ? errno : EIO;
        return ok;
    }
    bool report()
    {
        if (error) errno = error;
        return error == 0;
    }
};

// A write error may show only when the buffered bytes leave, at fflush or fclose.
bool write_and_close(FILE* file, const unsigned char* pixels, uint32_t width, uint32_t height,
                     uint32_t components, int depth, bool sync, Failure& failure)
{
    errno = 0;
    bool ok = failure.note(write_rows(file, pixels, width, height, components, depth));
    ok = ok && failure.note(std::fflush(file) == 0);
    if (ok && sync) ok = failure.note(fsync(fileno(file)) == 0);
    return failure.note(std::fclose(file) == 0) && ok;
}

// Writes through fd, which the FILE then owns.
bool write_fd(int fd, const unsigned char* pixels, uint32_t width, uint32_t height,
              uint32_t components, int depth, bool sync, Failure& failure)
{
    FILE* file = fdopen(fd, "wb");
    if (!failure.note(file != nullptr)) {
        close(fd);
        return false;
    }
    return write_and_close(file, pixels, width, height, components, depth, sync, failure);
}

// A FIFO or device that takes no byte for this long fails the write: its reader has
// stopped, and the writer (the demo at exit) must not wait on it for ever.
constexpr int STALL_MS = 1000;

// A reader that goes away makes the write fail with EPIPE instead of ending the
// writer's process: SIGPIPE is held back while this lives, and the one a write raised
// is taken back (one that was pending before stays).
class HeldSigpipe {
public:
    HeldSigpipe()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous);
        sigset_t pending;
        m_wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
    }
    ~HeldSigpipe()
    {
        const int saved = errno;
        sigset_t pending;
        if (!m_wasPending && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
            const timespec now = {0, 0};
            sigtimedwait(&m_pipe, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
        errno = saved;
    }
    HeldSigpipe(const HeldSigpipe&) = delete;
    HeldSigpipe& operator=(const HeldSigpipe&) = delete;

private:
    sigset_t m_pipe;
    sigset_t m_previous;
    bool m_wasPending = false;
};

// fopencookie's write for a non-blocking descriptor: every byte, waiting at most
// STALL_MS each time nothing can be written. A short count (errno set) is a failure.
ssize_t write_unless_stalled(void* cookie, const char* data, size_t size)
{
    const int fd = int(reinterpret_cast<intptr_t>(cookie));
    const HeldSigpipe held;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return ssize_t(done);
        pollfd ready = {fd, POLLOUT, 0};
        const int got = poll(&ready, 1, STALL_MS);
        if (got == 0) {
            errno = ETIMEDOUT;
            return ssize_t(done);
        }
        if (got < 0 && errno != EINTR) return ssize_t(done);
    }
    return ssize_t(done);
}

int close_cookie(void* cookie)
{
    return close(int(reinterpret_cast<intptr_t>(cookie)));
}

// Writes through a non-blocking fd, which the stream then owns.
bool write_stalling_fd(int fd, const unsigned char* pixels, uint32_t width, uint32_t height,
                       uint32_t components, int depth, Failure& failure)
{
    cookie_io_functions_t io;
    std::memset(&io, 0, sizeof(io));
    io.write = write_unless_stalled;
    io.close = close_cookie;
    FILE* file = fopencookie(reinterpret_cast<void*>(intptr_t(fd)), "wb", io);
    if (!failure.note(file != nullptr)) {
        close(fd);
        return false;
    }
    return write_and_close(file, pixels, width, height, components, depth, false, failure);
}

mode_t new_file_mode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

std::string folder_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

namespace {

bool write_png_depth(const char* path, const unsigned char* pixels, uint32_t width, uint32_t height,
                     uint32_t components, int depth)
{
    if (!path || !*path || !pixels || width == 0 || height == 0 || components < 1 ||
        components > 4) {
        errno = EINVAL;
        return false;
    }
    Failure failure;
    // The file a link names is replaced, not the link.
    std::string target = path;
    if (char* real = realpath(path, nullptr)) {
        target = real;
        std::free(real);
    }
    struct stat old;
    const bool exists = stat(target.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        // Nothing to rename over a device or a FIFO; a directory fails to open. A FIFO
        // nobody reads fails at once (ENXIO) instead of waiting for a reader.
        const int fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (!failure.note(fd >= 0)) return failure.report();
        write_stalling_fd(fd, pixels, width, height, components, depth, failure);
        return failure.report();
    }

    // A short name of its own, so any target name that fits the folder fits here too.
    std::string temp = folder_of(target) + "/.png-XXXXXX";
    const int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        const int error = errno;
        if (!exists || (error != EACCES && error != EPERM)) {
            errno = error;
            return false;
        }
        // A folder that takes no new file, with a target we may write: written in place.
        // Whether the old picture survives a failure now rests on the write succeeding.
        const int inPlace = open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (!failure.note(inPlace >= 0)) return failure.report();
        write_fd(inPlace, pixels, width, height, components, depth, true, failure);
        return failure.report();
    }
    // The replacement looks like what it replaces (mkstemp makes it 0600).
    if (exists) {
        if (fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Only root may give a file away; the mode below still holds.
        }
        fchmod(fd, old.st_mode & 07777);
    } else {
        fchmod(fd, new_file_mode());
    }
    // Synced before the rename, so a crash leaves the old file or the whole new one.
    if (!write_fd(fd, pixels, width, height, components, depth, true, failure) ||
        !failure.note(std::rename(temp.c_str(), target.c_str()) == 0)) {
        unlink(temp.c_str());
    }
    return failure.report();
}

}  // namespace

bool write_png(const char* path, const unsigned char* pixels, uint32_t width, uint32_t height,
               uint32_t components)
{
    return write_png_depth(path, pixels, width, height, components, 8);
}

bool write_png16(const char* path, const uint16_t* pixels, uint32_t width, uint32_t height,
                 uint32_t components)
{
    return write_png_depth(path, reinterpret_cast<const unsigned char*>(pixels), width, height, components, 16);
}

const char* write_failure_reason(int error)
{
    if (error == ETIMEDOUT) return "nothing was taken for a second (the reader stopped reading)";
    return std::strerror(error);
}

bool write_png_rgb(const char* path, const unsigned char* rgb, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0) return false;
    return write_png(path, rgb, uint32_t(width), uint32_t(height), 3);
}
