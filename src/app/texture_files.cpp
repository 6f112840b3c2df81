// Texture lookup: the working directory first, as the demo always did, then the
// program's folder, so a run from anywhere finds the files the build wrote.
#include "app/texture_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace {

bool is_file(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

std::string find_texture(const char* dosName, const std::string& programDir)
{
    std::string name(dosName);
    for (char& c : name)
        if (c == '\\') c = '/';
    if (is_file(name) || programDir.empty() || name.empty() || name[0] == '/') return name;
    const std::string beside = programDir + "/" + name;
    return is_file(beside) ? beside : name;
}

std::string program_dir()
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::string();
    const std::string path(buffer, size_t(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
