// The tracking allocator: counting, the size rules, and the demo's out-of-memory exit with
// its "apperror.txt" report. Anything that writes the log runs in a child process in
// a scratch working directory, so no log lands in the source or build tree.
#include "app/memory_report.h"
#include "image/app_alloc.h"
#include "support/scratch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs each test in a fresh empty directory with zeroed counters.
class AppAlloc : public testing::Test {
protected:
    void SetUp() override
    {
        static int serial = 0;
        m_dir = scratch::path("alloc-" + std::to_string(++serial));
        ASSERT_EQ(mkdir(m_dir.c_str(), 0700), 0);
        char here[4096] = {};
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        m_previous = here;
        ASSERT_EQ(chdir(m_dir.c_str()), 0);
        app_reset_alloc_state();
        app_install_memory_report();
    }
    void TearDown() override
    {
        app_set_memory_report(nullptr);
        app_set_alloc_hooks(nullptr);
        EXPECT_EQ(chdir(m_previous.c_str()), 0);
    }

    std::vector<std::string> log_lines() const
    {
        const std::vector<unsigned char> bytes = scratch::read_file(m_dir + "/apperror.txt");
        std::vector<std::string> lines;
        std::string line;
        for (unsigned char b : bytes) {
            if (b == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += char(b);
            }
        }
        if (!line.empty()) lines.push_back(line + "<no newline>");
        return lines;
    }
    bool log_exists() const { return access((m_dir + "/apperror.txt").c_str(), F_OK) == 0; }

    std::string m_dir;
    std::string m_previous;
};

// Fails the N-th call of the C allocator's malloc (or realloc) behind app_alloc
// (app_realloc), counted from installation; 0 never fails.
int g_alloc_calls = 0, g_fail_alloc_at = 0;
int g_realloc_calls = 0, g_fail_realloc_at = 0;
void* failing_malloc(size_t size) { return ++g_alloc_calls == g_fail_alloc_at ? nullptr : std::malloc(size); }
void* failing_realloc(void* block, size_t size)
{
    return ++g_realloc_calls == g_fail_realloc_at ? nullptr : std::realloc(block, size);
}

void install_failures(int alloc_call, int realloc_call)
{
    g_alloc_calls = g_realloc_calls = 0;
    g_fail_alloc_at = alloc_call;
    g_fail_realloc_at = realloc_call;
    static const AppAllocHooks hooks = {failing_malloc, failing_realloc};
    app_set_alloc_hooks(&hooks);
}

TEST_F(AppAlloc, SizeRulesAndCounting)
{
    EXPECT_EQ(app_alloc(0), nullptr);
    EXPECT_EQ(app_alloc(-5), nullptr);
    EXPECT_EQ(app_alloc_calls, 2);

    void* block = app_alloc(16);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xab, 16);
    block = app_realloc(block, 4000);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(block)[15], 0xab) << "contents kept";
    EXPECT_EQ(app_alloc_calls, 3);
    EXPECT_EQ(app_realloc_calls, 1);

    // A size of 0 or below releases the block through app_free.
    EXPECT_EQ(app_realloc(block, 0), nullptr);
    EXPECT_EQ(app_realloc_calls, 2);
    EXPECT_EQ(app_free_calls, 1);
    EXPECT_EQ(app_realloc(nullptr, -1), nullptr);
    EXPECT_EQ(app_free_calls, 2);

    // A null block allocates, counted as both calls.
    void* fresh = app_realloc(nullptr, 16);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(app_realloc_calls, 4);
    EXPECT_EQ(app_alloc_calls, 4);

    app_free(fresh);
    app_free(nullptr);
    EXPECT_EQ(app_free_calls, 4);
    EXPECT_FALSE(log_exists()) << "nothing ran out, so nothing is logged";
}

// Blocks still held when a child exits; kept reachable so a leak checker stays quiet.
std::vector<void*> g_held;

// Twelve allocations, three reallocations and five releases succeed; the thirteenth
// allocation fails.
void run_out_in_thirteenth_alloc()
{
    app_reset_alloc_state();
    install_failures(13, 0);
    std::vector<void*>& blocks = g_held;
    for (int i = 0; i < 12; ++i) blocks.push_back(app_alloc(32));
    for (int i = 0; i < 3; ++i) blocks[size_t(i)] = app_realloc(blocks[size_t(i)], 64);
    for (int i = 0; i < 5; ++i) app_free(blocks[size_t(i)]);
    app_alloc(32);
    std::exit(0);  // not reached when the allocator does its job
}

// "App memory error happened at " and a time in asctime's form, Sat Jan  5 09:30:00 2002.
bool is_header_line(const std::string& line)
{
    const std::string prefix = "App memory error happened at ";
    const std::string shape = "Aaa Aaa _9 99:99:99 9999";  // A/a letter, 9 digit, _ blank or digit, else itself
    if (line.compare(0, prefix.size(), prefix) != 0 || line.size() != prefix.size() + shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const char c = line[prefix.size() + i];
        const bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
        const bool fits = shape[i] == '9'                     ? digit
                          : shape[i] == '_'                   ? c == ' ' || digit
                          : shape[i] == 'A' || shape[i] == 'a' ? std::isalpha(static_cast<unsigned char>(c)) != 0
                                                              : c == shape[i];
        if (!fits) return false;
    }
    return true;
}

TEST_F(AppAlloc, RunningOutLogsHeaderAndExits)
{
    EXPECT_EXIT(run_out_in_thirteenth_alloc(), testing::ExitedWithCode(1), "");
    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "");
    EXPECT_TRUE(is_header_line(lines[1])) << lines[1];
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "  app_alloc has been called:   13 times");
    EXPECT_EQ(lines[4], "  app_realloc has been called: 3 times");
    EXPECT_EQ(lines[5], "  app_free has been called:    5 times");
    EXPECT_EQ(lines[6], "  app_alloc: ran out of memory.");
}

// An earlier message in the run means the header is not written again, and the log
// is appended to, never truncated.
void log_then_run_out_in_realloc()
{
    app_reset_alloc_state();
    app_log_memory_error("first report %d\n", 7);
    g_held.push_back(app_alloc(8));
    install_failures(0, 1);
    app_realloc(g_held.back(), 1 << 20);
    std::exit(0);
}

TEST_F(AppAlloc, LaterMessagesAddOnlyTheirLine)
{
    ASSERT_TRUE(scratch::write_file(m_dir + "/apperror.txt", {'o', 'l', 'd', '\n'}));
    EXPECT_EXIT(log_then_run_out_in_realloc(), testing::ExitedWithCode(1), "");
    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "old");
    EXPECT_EQ(lines[1], "");
    EXPECT_TRUE(is_header_line(lines[2])) << lines[2];
    EXPECT_EQ(lines[4], "  app_alloc has been called:   0 times") << "counted before the first message";
    EXPECT_EQ(lines[7], "  first report 7");
    EXPECT_EQ(lines[8], "  app_realloc: ran out of memory.");
}

// When the log cannot be opened nothing is written, and the exit still happens.
void run_out_without_a_log()
{
    app_reset_alloc_state();
    install_failures(1, 0);
    app_alloc(100);
    std::exit(0);
}

TEST_F(AppAlloc, UnwritableLogStillExits)
{
    ASSERT_EQ(mkdir((m_dir + "/apperror.txt").c_str(), 0700), 0);  // a directory in its place
    EXPECT_EXIT(run_out_without_a_log(), testing::ExitedWithCode(1), "");
}

}  // namespace
