// Opening and reading the recording fake GL for the renderer tests: a driver with the
// extensions the demo relies on (some of them switchable), and the log as strings.
#pragma once

#include <string>
#include <vector>

#include "fakes/fake_gl.h"

using Calls = std::vector<std::string>;
using FakeUpload = fakegl::Upload;

// Fresh fake driver with `units` texture units; init_extensions has run and the log is
// empty. Without texture3D the driver is GL 1.1 without GL_EXT_texture3D, so the 3D
// upload pointer stays null.
inline void fake_gl_start(int units, bool multitexture = true, bool s3tc = true,
                          bool texture3D = true)
{
    fakegl::reset();
    fakegl::set_max_texture_units(units);
    std::string extensions =
        "GL_ARB_texture_compression GL_ARB_texture_env_combine GL_ARB_texture_env_dot3 "
        "GL_ARB_texture_env_crossbar GL_EXT_texture_edge_clamp GL_EXT_blend_func_separate "
        "GL_EXT_blend_subtract GL_EXT_vertex_shader";
    if (multitexture) extensions += " GL_ARB_multitexture";
    if (s3tc) extensions += " GL_EXT_texture_compression_s3tc";
    if (texture3D) extensions += " GL_EXT_texture3D";
    fakegl::load_extensions(extensions.c_str(), texture3D ? "1.3 fakegl" : "1.1 fakegl");
    fakegl::clear_log();
}

inline void fake_gl_clear() { fakegl::clear_log(); }
inline Calls fake_gl_calls() { return fakegl::calls(); }
inline size_t fake_gl_count(const char* name) { return fakegl::count_named(name); }
inline std::vector<FakeUpload> fake_gl_uploads() { return fakegl::uploads(); }
