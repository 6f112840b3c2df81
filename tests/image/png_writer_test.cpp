// The PNG writer behind --screenshot and imgtool convert: what it writes reads back,
// and a write that fails, or a target that is not a regular file, never costs what
// was at the path before.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "image/png_writer.h"
#include <spotlights/image.h>

namespace {

using Bytes = std::vector<unsigned char>;

// Noise does not compress, so the file is about as large as the pixels.
Bytes noise(size_t n)
{
    Bytes b(n);
    uint32_t x = 12345;
    for (unsigned char& c : b) {
        x = x * 1103515245u + 12345u;
        c = uint8_t(x >> 23);
    }
    return b;
}

std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

class PngWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/png_writer_test_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
    }
    void TearDown() override
    {
        for (const std::string& name : Entries()) std::remove((m_dir + "/" + name).c_str());
        rmdir(m_dir.c_str());
    }
    std::string Path(const char* name) const { return m_dir + "/" + name; }
    // Names in the folder, to see that no temporary file is left behind.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        if (DIR* d = opendir(m_dir.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            closedir(d);
        }
        return names;
    }

    std::string m_dir;
};

TEST_F(PngWriterTest, WritesWhatTheLoaderReadsBack)
{
    // The loader hands grey back as RGB and grey with alpha as RGBA.
    const struct {
        uint32_t components, loaded;
        uint32_t width, height;
    } cases[] = {{1, 3, 7, 3}, {2, 4, 2, 5}, {3, 3, 5, 4}, {4, 4, 3, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.components);
        const std::string path = Path("out.png");
        const size_t count = size_t(c.width) * c.height;
        const Bytes pixels = noise(count * c.components);
        ASSERT_TRUE(write_png(path.c_str(), pixels.data(), c.width, c.height, c.components));
        Bytes want;
        for (size_t i = 0; i < count; ++i) {
            const unsigned char* p = &pixels[i * c.components];
            if (c.components <= 2) {
                want.insert(want.end(), {p[0], p[0], p[0]});
                if (c.components == 2) want.push_back(p[1]);
            } else {
                want.insert(want.end(), p, p + c.components);
            }
        }
        unsigned char* got = nullptr;
        uint32_t w = 0, h = 0, n = 0, format = 0;
        ASSERT_EQ(load_png(path.c_str(), got, w, h, n, format), IMAGE_OK);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        ASSERT_EQ(n, c.loaded);
        EXPECT_EQ(Bytes(got, got + want.size()), want);
        std::free(got);
        EXPECT_EQ(Entries(), std::vector<std::string>{"out.png"});
        std::remove(path.c_str());
    }
}

TEST_F(PngWriterTest, NewFileGetsTheUsualModeAndAReplacedOneKeepsItsOwn)
{
    const Bytes rgb = noise(4 * 4 * 3);
    const mode_t mask = umask(022);
    const std::string fresh = Path("fresh.png");
    ASSERT_TRUE(write_png_rgb(fresh.c_str(), rgb.data(), 4, 4));
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    const std::string kept = Path("kept.png");
    write_file(kept, "old");
    ASSERT_EQ(chmod(kept.c_str(), 0640), 0);
    ASSERT_TRUE(write_png_rgb(kept.c_str(), rgb.data(), 4, 4));
    ASSERT_EQ(stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(kept).compare(1, 3, "PNG"), 0);
    umask(mask);
}

// A file-size limit makes the write fail part-way, as a full disk would.
TEST_F(PngWriterTest, FailedWriteLeavesAnExistingFileWhole)
{
    const std::string path = Path("precious.png");
    write_file(path, "the picture from before");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        const Bytes rgb = noise(256 * 256 * 3);
        _exit(write_png_rgb(path.c_str(), rgb.data(), 256, 256) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the write should have failed";
    EXPECT_EQ(read_file(path), "the picture from before");
    EXPECT_EQ(Entries(), std::vector<std::string>{"precious.png"});
}

TEST_F(PngWriterTest, TargetsThatAreNotRegularFilesAreNeverRemoved)
{
    const Bytes rgb = noise(8 * 8 * 3);

    // A directory cannot be written, and must not be taken away.
    const std::string dir = Path("folder.png");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    EXPECT_FALSE(write_png_rgb(dir.c_str(), rgb.data(), 8, 8));
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    rmdir(dir.c_str());

    // A copy of /dev/full: every write fails with ENOSPC. Making one needs root.
    const std::string full = Path("full");
    if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
        EXPECT_FALSE(write_png_rgb(full.c_str(), rgb.data(), 8, 8));
        ASSERT_EQ(lstat(full.c_str(), &st), 0) << "the device node was removed";
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        std::remove(full.c_str());
    } else {
        std::printf("no device node (%s): that case is skipped\n", std::strerror(errno));
    }
    EXPECT_TRUE(Entries().empty());
}

TEST_F(PngWriterTest, FifoIsWrittenToDirectly)
{
    const std::string fifo = Path("pipe.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // Open before the writer comes, which would otherwise find no reader; a writer of
    // our own keeps the reader from seeing the end before the PNG comes.
    const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const int keep = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(keep, 0);
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(fd, buffer, sizeof(buffer))) > 0) received.append(buffer, n);
        close(fd);
    });
    const Bytes rgb = noise(16 * 16 * 3);
    EXPECT_TRUE(write_png_rgb(fifo.c_str(), rgb.data(), 16, 16));
    close(keep);
    reader.join();
    EXPECT_EQ(received.compare(0, 4, "\x89PNG"), 0);
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A reader that takes the first bytes and then reads no more, with the FIFO still open
// or closed: the write fails with a reason instead of waiting for ever or ending the
// process by SIGPIPE. The writer runs in a child, so a write that would wait is ended
// by its alarm instead of holding the test.
TEST_F(PngWriterTest, FifoWhoseReaderStopsFailsTheWrite)
{
    struct Case {
        const char* name;
        bool readerCloses;
        int error;
    };
    const Case cases[] = {
        {"the reader keeps the FIFO open", false, ETIMEDOUT},
        {"the reader closes it", true, EPIPE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fifo = Path("stalled.png");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fd);  // the parent's reading end is the only reader
            alarm(60);
            // Far more than a pipe holds.
            const Bytes rgb = noise(256 * 256 * 3);
            const bool written = write_png_rgb(fifo.c_str(), rgb.data(), 256, 256);
            _exit(written ? 0 : errno == c.error ? 2 : 1);
        }
        // Until the child opens its end, a read finds nothing.
        char head[4096];
        ssize_t got = 0;
        for (int i = 0; i < 60000 && got <= 0; ++i) {
            got = read(fd, head, sizeof(head));
            if (got <= 0) usleep(1000);
        }
        EXPECT_GT(got, 0);
        if (c.readerCloses) close(fd);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (!c.readerCloses) close(fd);
        ASSERT_TRUE(WIFEXITED(status)) << "the writer was ended by signal "
                                       << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 2) << "the write should have failed with "
                                          << std::strerror(c.error);
        struct stat st;
        ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        std::remove(fifo.c_str());
    }
    EXPECT_NE(std::string(write_failure_reason(ETIMEDOUT)), std::strerror(ETIMEDOUT));
}

TEST_F(PngWriterTest, LinkStaysALinkToTheNewFile)
{
    const std::string file = Path("real.png");
    const std::string link = Path("link.png");
    write_file(file, "old");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    const Bytes rgb = noise(4 * 4 * 3);
    ASSERT_TRUE(write_png_rgb(link.c_str(), rgb.data(), 4, 4));
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(file).compare(1, 3, "PNG"), 0);
}

// Runs body in a child process, which ends with its result; a body that blocks is
// ended after 20 s and counts as failed.
bool in_child(const std::function<bool()>& body)
{
    const pid_t child = fork();
    if (child == 0) {
        alarm(20);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

TEST_F(PngWriterTest, FailuresSayWhyInErrno)
{
    const Bytes rgb = noise(8 * 8 * 3);
    ASSERT_EQ(mkdir(Path("folder.png").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(Path("unread.png").c_str(), 0600), 0);
    const bool device = mknod(Path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
    const struct {
        const char* name;
        int error;
    } cases[] = {
        {"no-such-folder/out.png", ENOENT},
        {"folder.png", EISDIR},
        // Nobody reads this FIFO: the write fails at once instead of waiting.
        {"unread.png", ENXIO},
        {"full", ENOSPC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error == ENOSPC && !device) continue;  // making a device node needs root
        const std::string path = Path(c.name);
        EXPECT_TRUE(in_child([&] {
            errno = 0;
            return !write_png_rgb(path.c_str(), rgb.data(), 8, 8) && errno == c.error;
        }));
    }
    rmdir(Path("folder.png").c_str());
    std::remove(Path("unread.png").c_str());
    std::remove(Path("full").c_str());
}

TEST_F(PngWriterTest, AnyNameTheFolderTakesCanBeWritten)
{
    const Bytes rgb = noise(4 * 4 * 3);
    // The longest name a folder holds, new and then replaced.
    const std::string name = std::string(NAME_MAX - 4, 'n') + ".png";
    const std::string path = m_dir + "/" + name;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(write_png_rgb(path.c_str(), rgb.data(), 4, 4)) << std::strerror(errno);
        EXPECT_EQ(read_file(path).compare(1, 3, "PNG"), 0);
        EXPECT_EQ(Entries(), std::vector<std::string>{name});
    }
}

// In a folder that takes no new file, an existing target we may write is written in
// place; one we may not write, or a new name, fails and leaves the folder as it was.
TEST_F(PngWriterTest, ReadOnlyFolderWritesAWritableTargetInPlace)
{
    const std::string writable = Path("writable.png");
    const std::string locked = Path("locked.png");
    write_file(writable, "old");
    write_file(locked, "kept");
    ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
    const Bytes rgb = noise(4 * 4 * 3);
    EXPECT_TRUE(in_child([&] {
        // Root may write any folder; the user nobody may not.
        if (geteuid() == 0 &&
            (chown(m_dir.c_str(), 65534, 65534) != 0 ||
             chown(writable.c_str(), 65534, 65534) != 0 ||
             chown(locked.c_str(), 65534, 65534) != 0 || setgid(65534) != 0 ||
             setuid(65534) != 0)) {
            return false;
        }
        if (chmod(m_dir.c_str(), 0555) != 0) return false;
        const bool inPlace = write_png_rgb(writable.c_str(), rgb.data(), 4, 4);
        errno = 0;
        const bool lockedRefused =
            !write_png_rgb(locked.c_str(), rgb.data(), 4, 4) && errno == EACCES;
        errno = 0;
        const bool newRefused =
            !write_png_rgb(Path("new.png").c_str(), rgb.data(), 4, 4) && errno == EACCES;
        chmod(m_dir.c_str(), 0755);
        return inPlace && lockedRefused && newRefused;
    }));
    chmod(m_dir.c_str(), 0755);
    EXPECT_EQ(read_file(writable).compare(1, 3, "PNG"), 0);
    EXPECT_EQ(read_file(locked), "kept");
    std::vector<std::string> entries = Entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"locked.png", "writable.png"}));
}

}  // namespace
