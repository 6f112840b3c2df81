// The bytes of a file as the loaders read them: whole, cut at what a format needs, or its
// headers first and the rest on demand; a FIFO or device read as its bytes come (the
// stream reader is in file_bytes.cpp). Never blocks for long and never maps the file.
#pragma once

#include "image/byte_reader.h"
#include "image/failure.h"
#include <spotlights/image.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

// Looks at the first bytes of a stream before the rest is read: IMAGE_OK to read on, or a
// refusal with its reason set. Called once STREAM_HEAD_BYTES are in, or not at all when
// the stream ends sooner (the decoder then judges the short data).
using StreamHeadCheck = int (*)(const ByteReader& head);
constexpr size_t STREAM_HEAD_BYTES = 128;
// How long a FIFO may go without a writer before it is refused.
constexpr int STREAM_WRITER_WAIT_MS = 1000;

// The bytes of a whole file, read into memory, released when the object goes away.
// Read rather than mapped: a file truncated by another process while it is being parsed
// would raise SIGBUS through a mapping; a read buffer simply holds what was there.
class FileBytes {
public:
    FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes() { release(); }

    // IMAGE_CANNOT_OPEN when the path is null, cannot be opened or is a directory, IMAGE_UNSUPPORTED
    // for a file above image_max_bytes(), IMAGE_DECODE_FAILED when no buffer can be had.
    // A FIFO or other stream is read to its end, up to the same limit, as its bytes come:
    // opening never blocks, a FIFO without a writer is refused after STREAM_WRITER_WAIT_MS,
    // and a wait that the thread's interruption check stops is IMAGE_CANNOT_OPEN. With
    // `head` set, a stream whose first STREAM_HEAD_BYTES it refuses is not read further.
    // An empty file or stream is IMAGE_UNSUPPORTED ("empty file"), whatever format its
    // name promised: there is nothing to read it as. With `most` set, a longer file or stream is
    // not refused: only its first `most` bytes are read, for formats that never look further.
    // With `first` set, only the first `first` bytes of a regular file are read now, and
    // copy_out or read_rest reach the rest (a format whose data goes to its output as it
    // stands, read once instead of read and copied). With `streamFirst` too, a stream is
    // also read only to `first` bytes now (at least STREAM_HEAD_BYTES), and fetch or
    // read_rest read on as far as they need: what a header alone needs of an endless stream.
    int open(const char* path, uint64_t most = 0, StreamHeadCheck head = nullptr, size_t first = 0,
             bool streamFirst = false)
    {
        release();
        if (!path) return image_fail(IMAGE_CANNOT_OPEN, "no path (null)");
        const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return cannot_open(errno);
        struct stat st {};
        if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
            ::close(fd);
            return cannot_open(error);
        }
        const uint64_t limit = most ? most : image_max_bytes();
        int result;
        if (S_ISREG(st.st_mode) && most) {
            const uint64_t size = uint64_t(st.st_size);
            result = read_regular(fd, size_t(size < most ? size : most), first);
        } else if (S_ISREG(st.st_mode)) {
            result = uint64_t(st.st_size) > limit
                         ? image_fail(IMAGE_UNSUPPORTED, "file of %llu bytes, above the limit of %llu",
                                      static_cast<unsigned long long>(st.st_size),
                                      static_cast<unsigned long long>(limit))
                         : read_regular(fd, size_t(st.st_size), first);
        } else {
            m_stream = true;
            m_fifo = S_ISFIFO(st.st_mode);
            m_streamCut = most != 0;
            m_streamLimit = limit;
            result = read_stream(fd, limit, most != 0, m_fifo, head, streamFirst ? first : 0);
        }
        const bool more = m_stream ? m_streamMore : m_reader.size < m_length;
        if (result != IMAGE_OK || !more) ::close(fd);
        else m_fd = fd;
        if (result == IMAGE_OK && m_length == 0) {
            release();
            return image_fail(IMAGE_UNSUPPORTED, "empty file");
        }
        return result;
    }

    // The bytes read so far: the whole file unless `first` left some for later.
    const ByteReader& reader() const { return m_reader; }
    // Bytes of the whole file (as far as `most` reaches), read or not; of a stream, those
    // read so far.
    uint64_t size() const { return m_length; }
    // Whether size() is the file's length: false for a stream not yet read to its end.
    bool size_known() const { return !m_stream || !m_streamMore; }

    // Up to `count` bytes from `at` on into `out`, `got` saying how many there were (fewer
    // at the end): from memory, the file, or a stream read on as far as that (within the
    // byte limit). A failure reading the stream on is its result, with its reason.
    int fetch(size_t at, unsigned char* out, size_t count, size_t& got)
    {
        got = 0;
        if (m_stream && m_fd >= 0 && at + count > m_reader.size) {
            const int result = read_stream(m_fd, m_streamLimit, m_streamCut, m_fifo, nullptr, at + count);
            if (!m_streamMore || result != IMAGE_OK) {
                ::close(m_fd);
                m_fd = -1;
            }
            if (result != IMAGE_OK) return result;
        }
        got = m_stream ? (at < m_reader.size ? (count < m_reader.size - at ? count : m_reader.size - at) : 0)
                       : copy_out(at, out, count);
        if (m_stream && got) std::memcpy(out, m_reader.data + at, got);
        return IMAGE_OK;
    }

    // Copies up to `count` bytes of the file from `at` on to `out`, reading what is not in
    // memory yet straight from the file into `out`; returns how many there were (fewer when
    // the file shrank meanwhile).
    size_t copy_out(size_t at, unsigned char* out, size_t count)
    {
        const size_t end = at + (count < left(at) ? count : left(at));
        size_t done = 0;
        if (at < m_reader.size) {
            done = (end < m_reader.size ? end : m_reader.size) - at;
            std::memcpy(out, m_reader.data + at, done);
        }
        while (at + done < end && m_fd >= 0) {
            const ssize_t n = ::pread(m_fd, out + done, end - at - done, off_t(at + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += size_t(n);
        }
        return done;
    }

    // Up to `count` rows of `stride` bytes from `at` on, each read straight to where it goes:
    // the first `keep` bytes of row k to row(k), the rest of it (a row's padding, at most
    // ROW_GAP_MOST bytes) dropped. Returns the bytes of the rows there were, padding
    // included, as copy_out counts them (fewer at the end, or when the file shrank).
    static constexpr size_t ROW_GAP_MOST = 64;
    template <class Row>
    size_t copy_rows(size_t at, size_t stride, size_t keep, size_t count, Row row)
    {
        unsigned char gap[ROW_GAP_MOST];
        if (keep > stride || stride - keep > ROW_GAP_MOST) return 0;  // never past `gap`
        const size_t total = count * stride < left(at) ? count * stride : left(at);
        // The part of the rows from `done` on that lies in one row or one gap, up to `end`.
        auto part = [&](size_t done, size_t end, unsigned char*& to) {
            const size_t k = done / stride, in = done % stride;
            const size_t stop = in < keep ? keep : stride;
            to = in < keep ? row(k) + in : gap + (in - keep);
            return (stop - in < end - done ? stop - in : end - done);
        };
        size_t done = 0;
        const size_t held = at < m_reader.size ? (m_reader.size - at < total ? m_reader.size - at : total) : 0;
        while (done < held) {
            unsigned char* to;
            const size_t n = part(done, held, to);
            std::memcpy(to, m_reader.data + at + done, n);
            done += n;
        }
        // The rest in as few calls as the kernel takes: neighbouring parts become one.
        constexpr int MOST_PARTS = 512;
        iovec parts[MOST_PARTS];
        while (done < total && m_fd >= 0) {
            int used = 0;
            for (size_t next = done; next < total && used < MOST_PARTS;) {
                unsigned char* to;
                const size_t n = part(next, total, to);
                if (used && static_cast<unsigned char*>(parts[used - 1].iov_base) + parts[used - 1].iov_len == to)
                    parts[used - 1].iov_len += n;
                else
                    parts[used++] = {to, n};
                next += n;
            }
            const ssize_t n = ::preadv(m_fd, parts, used, off_t(at + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += size_t(n);
        }
        return done;
    }

    // Reads what `first` left out into memory, so that reader() holds the whole file.
    int read_rest()
    {
        if (m_fd < 0) return IMAGE_OK;
        if (m_stream) {
            const int result = read_stream(m_fd, m_streamLimit, m_streamCut, m_fifo, nullptr, 0);
            ::close(m_fd);
            m_fd = -1;
            return result;
        }
        unsigned char* grown = static_cast<unsigned char*>(std::realloc(m_owned, size_t(m_length)));
        if (!grown) return out_of_memory(size_t(m_length));
        m_owned = grown;
        const size_t got = m_reader.size + copy_out(m_reader.size, m_owned + m_reader.size, size_t(m_length) - m_reader.size);
        m_reader = {m_owned, got};
        m_length = got;
        ::close(m_fd);
        m_fd = -1;
        return IMAGE_OK;
    }

private:
    size_t left(size_t at) const { return at < m_length ? size_t(m_length - at) : 0; }

    int read_regular(int fd, size_t length, size_t first)
    {
        m_length = length;
        const size_t now = first && first < length ? first : length;
        if (now == 0) return IMAGE_OK;
        unsigned char* buffer = static_cast<unsigned char*>(std::malloc(now));
        if (!buffer) return out_of_memory(now);
        size_t got = 0;
        while (got < now) {
            const ssize_t n = ::read(fd, buffer + got, now - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // a file that shrank meanwhile is simply shorter
            got += size_t(n);
        }
        m_owned = buffer;
        m_reader = {buffer, got};
        if (got < now) m_length = got;
        return IMAGE_OK;
    }

    // In file_bytes.cpp. Reads on from what an earlier call read; with `stopAt`, stops
    // once that many bytes are in (m_streamMore then says the stream may hold more).
    int read_stream(int fd, uint64_t limit, bool cut, bool fifo, StreamHeadCheck head, size_t stopAt = 0);

    static int cannot_open(int error)
    {
        if (error == ENOENT || error == ENOTDIR) return image_fail(IMAGE_CANNOT_OPEN, "no such file");
        if (error == EISDIR) return image_fail(IMAGE_CANNOT_OPEN, "a directory, not a file");
        if (error == EACCES) return image_fail(IMAGE_CANNOT_OPEN, "permission denied");
        return image_fail(IMAGE_CANNOT_OPEN, "cannot open (error %d)", error);
    }

    static int out_of_memory(size_t bytes)
    {
        return image_fail(IMAGE_DECODE_FAILED, "out of memory for the file's %zu bytes", bytes);
    }

    void release()
    {
        std::free(m_owned);
        m_owned = nullptr;
        m_capacity = 0;
        m_reader = {};
        m_length = 0;
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        m_stream = m_fifo = m_streamCut = m_streamMore = false;
    }

    unsigned char* m_owned = nullptr;
    ByteReader m_reader;
    uint64_t m_length = 0;
    int m_fd = -1;   // open while `first` left bytes unread
    size_t m_capacity = 0;  // of m_owned, for a stream read in steps
    bool m_stream = false, m_fifo = false, m_streamCut = false;
    bool m_streamMore = false;  // a stream stopped before its end
    uint64_t m_streamLimit = 0;
};

// Stored rows of `width` pixels of `pixelBytes` bytes, `stride` bytes apart in the file from
// `at` on, read straight into their output rows, row(r), and converted there by
// `convert(p, n)`, which turns n pixels at p into as many output bytes in place. A piece of
// rows at a time, converted while it is in cache: the file's bytes cross memory once, with
// no buffer between. Gives the whole pixels read, row after row (fewer than all when the
// file ends or shrank meanwhile); the bytes of a pixel cut short are zeroed. A row's padding
// (stride less the pixels) is at most FileBytes::ROW_GAP_MOST bytes.
constexpr size_t ROW_PIECE_BYTES = 256 << 10;
// Narrower rows cost the kernel more, a row at a time, than the copy through a buffer that
// reading them in place saves.
constexpr size_t ROWS_IN_PLACE_FROM = 4096;

template <class Row, class Convert>
uint64_t convert_rows_in_place(FileBytes& file, size_t at, size_t stride, uint32_t width, size_t pixelBytes,
                               uint32_t height, Row row, Convert convert)
{
    const size_t keep = size_t(width) * pixelBytes;
    const uint32_t perPiece = uint32_t(stride < ROW_PIECE_BYTES ? ROW_PIECE_BYTES / stride : 1);
    for (uint32_t r = 0; r < height; r += perPiece) {
        const uint32_t count = perPiece < height - r ? perPiece : height - r;
        const size_t got = file.copy_rows(at + size_t(r) * stride, stride, keep, count,
                                          [&](size_t k) { return row(r + uint32_t(k)); });
        for (uint32_t k = 0; k < count; ++k) {
            const size_t held = got > size_t(k) * stride ? got - size_t(k) * stride : 0;
            const size_t n = held / pixelBytes < width ? held / pixelBytes : width;
            if (n) convert(row(r + k), n);
            if (n < width) {
                const size_t cut = (held < keep ? held : keep) - n * pixelBytes;
                if (cut) std::memset(row(r + k) + n * pixelBytes, 0, cut);
                return uint64_t(r + k) * width + n;
            }
        }
    }
    return uint64_t(height) * width;
}
