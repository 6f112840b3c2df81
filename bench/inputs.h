// The files a group of benchmark cases loads, written by the cases themselves: each on
// first use, into a folder of the group's own under /tmp that goes away at exit.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>

class InputFolder {
public:
    // prefix names the folder, /tmp/PREFIX-XXXXXX.
    explicit InputFolder(std::string prefix) : prefix_(std::move(prefix)) {}
    ~InputFolder()
    {
        if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
    }
    InputFolder(const InputFolder&) = delete;
    InputFolder& operator=(const InputFolder&) = delete;

    // The path of `name`, written by write(path) (true on success) the first time it is
    // asked for; null where the folder or the file could not be made.
    template <typename Write>
    const std::string* file(const std::string& name, Write&& write)
    {
        auto found = made_.find(name);
        if (found != made_.end()) return &found->second;
        if (dir_.empty()) {
            std::string pattern = "/tmp/" + prefix_ + "-XXXXXX";
            if (!mkdtemp(&pattern[0])) return nullptr;
            dir_ = pattern;
        }
        const std::string path = dir_ + "/" + name;
        if (!write(path)) return nullptr;
        return &(made_[name] = path);
    }

private:
    std::string prefix_;
    std::string dir_;
    std::map<std::string, std::string> made_;
};

// A case without its input: reported, its loop left empty.
inline void skip_without_input(benchmark::State& state)
{
    state.SkipWithError("could not write the input");
    for (auto _ : state) {
    }
}
