// Reading the fake GL's call log in scene tests: a line "glVertex3f(1, 2, 3)" split
// into its name and arguments, and the draws (glBegin ... glEnd) with the blend
// state and the coordinates each was issued with.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "fakes/fake_gl.h"

namespace scenetest {

struct Call {
    std::string name;
    std::vector<std::string> args;

    float F(size_t i) const { return i < args.size() ? std::strtof(args[i].c_str(), nullptr) : -999.0f; }
};

inline Call parse_call(const std::string& line)
{
    Call call;
    const size_t open = line.find('(');
    call.name = line.substr(0, open);
    if (open == std::string::npos) return call;
    const size_t close = line.rfind(')');
    std::string inner = line.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    // Arrays ("glColor4fv({1, 1, 1, 1})") read as their elements.
    std::string flat;
    for (char ch : inner) {
        if (ch != '{' && ch != '}') flat += ch;
    }
    inner = flat;
    size_t start = 0;
    while (start <= inner.size() && !inner.empty()) {
        size_t comma = inner.find(',', start);
        std::string arg = inner.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        while (!arg.empty() && arg.front() == ' ') arg.erase(arg.begin());
        while (!arg.empty() && arg.back() == ' ') arg.pop_back();
        call.args.push_back(arg);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return call;
}

inline std::vector<Call> logged_calls()
{
    std::vector<Call> out;
    for (const std::string& line : fakegl::calls()) out.push_back(parse_call(line));
    return out;
}

// One vertex with the coordinates current when it was issued.
struct Vertex {
    float pos[3] = {0, 0, 0};
    float tex[4] = {0, 0, 0, 1};   // glTexCoord*
    float unit0[3] = {0, 0, 0};    // glMultiTexCoord3fARB(GL_TEXTURE0_ARB, ...)
    float unit1[2] = {0, 0};       // glMultiTexCoord2fARB(GL_TEXTURE1_ARB, ...)
    float color[4] = {1, 1, 1, 1};
    int texComponents = 0;         // of the last glTexCoord*: 2 or 4
};

// One glBegin ... glEnd and the blend state it was drawn with.
struct Draw {
    std::string mode;  // "GL_QUADS", ...
    bool blend = false;
    std::string blendSrc, blendDst;  // as the log names them
    bool depthTest = false;
    bool depthMask = true;
    std::vector<Vertex> vertices;
};

// Walks the log from the start (or from `from`) and collects the draws. Blend and
// depth state start as GL's defaults and follow the enable/disable calls.
inline std::vector<Draw> logged_draws(size_t from = 0)
{
    std::vector<Draw> draws;
    bool blend = false, depthTest = false, depthMask = true;
    std::string src = fakegl::enum_name(GL_ONE), dst = fakegl::enum_name(GL_ZERO);
    Vertex current;
    Draw* open = nullptr;
    const std::vector<Call> calls = logged_calls();
    for (size_t i = from; i < calls.size(); ++i) {
        const Call& c = calls[i];
        if (c.name == "glEnable" || c.name == "glDisable") {
            const bool on = c.name == "glEnable";
            if (c.args[0] == fakegl::enum_name(GL_BLEND)) blend = on;
            if (c.args[0] == fakegl::enum_name(GL_DEPTH_TEST)) depthTest = on;
        } else if (c.name == "glBlendFunc") {
            src = c.args[0];
            dst = c.args[1];
        } else if (c.name == "glDepthMask") {
            depthMask = c.args[0] != "0" && c.args[0] != "GL_FALSE" && c.args[0] != "false";
        } else if (c.name == "glBegin") {
            draws.push_back(Draw{c.args[0], blend, src, dst, depthTest, depthMask, {}});
            open = &draws.back();
        } else if (c.name == "glEnd") {
            open = nullptr;
        } else if (c.name.rfind("glColor", 0) == 0) {
            for (size_t k = 0; k < 4; ++k) current.color[k] = k < c.args.size() ? c.F(k) : 1.0f;
        } else if (c.name.rfind("glTexCoord", 0) == 0) {
            for (size_t k = 0; k < 4; ++k) current.tex[k] = k < c.args.size() ? c.F(k) : (k == 3 ? 1.0f : 0.0f);
            current.texComponents = int(c.args.size());
        } else if (c.name == "glMultiTexCoord3fARB" && c.args[0] == fakegl::enum_name(GL_TEXTURE0_ARB)) {
            for (size_t k = 0; k < 3; ++k) current.unit0[k] = c.F(k + 1);
        } else if (c.name == "glMultiTexCoord2fARB" && c.args[0] == fakegl::enum_name(GL_TEXTURE1_ARB)) {
            for (size_t k = 0; k < 2; ++k) current.unit1[k] = c.F(k + 1);
        } else if (c.name.rfind("glVertex", 0) == 0 && open) {
            for (size_t k = 0; k < 3; ++k) current.pos[k] = k < c.args.size() ? c.F(k) : 0.0f;
            open->vertices.push_back(current);
        }
    }
    return draws;
}

}  // namespace scenetest
