// The tests that run on a real driver (Mesa under Xvfb): one hidden SDL window with a GL
// context for the whole program, made before the first test and gone after the last, and
// optionally a scratch folder under /tmp that goes with it. A program adds one, or one of
// a subclass that sets context attributes or fetches entry points:
//   RealGl* const g_env = add_real_gl(new RealGl("name_test"));
// Include gtest before SDL (this header does), whose X11 headers' macros break gtest's names.
#pragma once

#include "support/scratch.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

class RealGl : public ::testing::Environment {
public:
    // name titles the window and, with scratch, names the folder.
    explicit RealGl(std::string name, bool scratch = false) : name_(std::move(name)), scratch_(scratch) {}

    void SetUp() override
    {
        if (scratch_) {
            std::string tmpl = "/tmp/" + name_ + "_XXXXXX";
            ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
            dir_ = tmpl;
        }
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        before_context();
        window_ = SDL_CreateWindow(name_.c_str(), 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        gl_ = SDL_GL_CreateContext(window_);
        ASSERT_NE(gl_, nullptr) << SDL_GetError();
        after_context();
    }
    void TearDown() override
    {
        if (gl_) SDL_GL_DeleteContext(gl_);
        if (window_) SDL_DestroyWindow(window_);
        SDL_Quit();
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // The scratch folder (empty without one).
    const std::string& dir() const { return dir_; }
    // Writes a file of the scratch folder and gives its path.
    std::string write(const std::string& name, const std::vector<unsigned char>& bytes) const
    {
        const std::string path = dir_ + "/" + name;
        EXPECT_TRUE(scratch::write_file(path, bytes)) << path;
        return path;
    }
    SDL_Window* window() const { return window_; }
    SDL_GLContext context() const { return gl_; }

protected:
    virtual void before_context() {}  // SDL_GL_SetAttribute calls
    virtual void after_context() {}   // entry points and checks on the current context

    // An entry point by name; a missing one fails the set-up.
    template <typename F>
    static void load(F& f, const char* name)
    {
        f = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
        ASSERT_NE(f, nullptr) << name;
    }

private:
    std::string name_;
    bool scratch_;
    std::string dir_;
    SDL_Window* window_ = nullptr;
    SDL_GLContext gl_ = nullptr;
};

// Random bytes, the same for a seed: pixels and blocks of the files a test writes.
inline std::vector<unsigned char> noise(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<unsigned char> v(n);
    for (unsigned char& b : v) b = (unsigned char)(rng() >> 24);
    return v;
}

template <typename Env>
Env* add_real_gl(Env* env)
{
    ::testing::AddGlobalTestEnvironment(env);
    return env;
}
