// Renderer: the texture list and its creation operations, the per-texture settings,
// and the render state manager (requests, Apply, active unit, shutdown release).
//
// Apply follows one rule per state family: compare requested with current, make the
// GL call, update current on the next line. GL state is never read back; the mirror
// starts equal to a fresh context's initial state.
#include "renderer/renderer.h"

#include <algorithm>

#include "renderer/texture.h"

namespace {

// GL_TEXTURE0_ARB..GL_TEXTURE31_ARB are all the units an enum can name.
constexpr int32_t MAX_UNITS = 32;
// SetTextures and SetTexEnvModes address units 0 to 3.
constexpr int32_t REQUEST_UNITS = 4;

} // namespace

// Builds the per-unit mirror: a current and a requested entry for each texture unit. The unit
// count must be settled first because it sizes all four arrays, and every later loop over units
// relies on it. It stays at 1 when multitexturing is missing.
Renderer::Renderer()
{
    // Without the unit switch only unit 0 can be reached, whatever the driver says.
    if (GL_ARB_multitexture_supported && glActiveTextureARB) {
        // Starts at 1 so that a query that writes nothing still leaves a usable count.
        GLint units = 1;
        glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
        // A driver reporting 64 units is cut to 32, the last one SetActiveUnit can name by adding
        // to GL_TEXTURE0_ARB; a report of 0 becomes 1.
        m_unitCount = std::clamp<int32_t>(units, 1, MAX_UNITS);
    }
    m_activeUnit = 0;
    m_currentTexture = new TextureID[m_unitCount];
    m_requestedTexture = new TextureID[m_unitCount];
    m_currentMode = new TexEnvMode[m_unitCount];
    m_requestedMode = new TexEnvMode[m_unitCount];
    // Writes through the requested arrays, so it has to follow their allocation.
    ResetRequests();
    for (int32_t i = 0; i < m_unitCount; ++i) {
        // -1 and ENV_MODULATE match what GL itself starts with, so a first draw that asks for
        // plain modulation sends no environment call.
        m_currentTexture[i] = -1;
        m_currentMode[i] = ENV_MODULATE;
    }
}

Renderer::~Renderer()
{
    for (Texture* texture : m_textures) delete texture;
    for (RenderProgram* program : m_programs) delete program;
    for (VertexShaderRecord* shader : m_vertexShaders) delete shader;
    delete[] m_currentTexture;
    delete[] m_requestedTexture;
    delete[] m_currentMode;
    delete[] m_requestedMode;
}

// --- Texture list ---------------------------------------------------------------

Texture* Renderer::Find(TextureID id) const
{
    // Rejecting negatives before the cast keeps -1, the "no texture" ID, out of the index. An ID
    // inside the list can still give null when its slot is empty, so callers test the pointer
    // rather than the range.
    if (id < 0 || uint32_t(id) >= m_textures.Count()) return nullptr;
    return m_textures[uint32_t(id)];
}

const Texture* Renderer::GetTexture(TextureID id) const { return Find(id); }

TextureID Renderer::ValidOrNone(TextureID id) const { return Find(id) ? id : -1; }

// Puts the texture in the first empty slot, or appends when there is none. IDs are list positions,
// so existing entries must never be moved. On failure the texture still belongs to the caller.
TextureID Renderer::Insert(Texture* texture)
{
    for (uint32_t i = 0; i < m_textures.Count(); ++i) {
        if (!m_textures[i]) {
            m_textures.begin()[i] = texture;
            return TextureID(i);
        }
    }
    // Read before Append, while the count is still the index the new entry will get: with 3
    // entries the new ID is 3.
    const TextureID id = TextureID(m_textures.Count());
    if (!m_textures.Append(texture)) return -1;
    return id;
}

// The common end of the Add functions and the one place that settles ownership. A texture that was
// not made, or that found no room in the list, falls through to the delete, so the caller never
// holds a pointer to clean up.
TextureID Renderer::Adopt(bool made, Texture* texture)
{
    if (made) {
        const TextureID id = Insert(texture);
        if (id != -1) return id;
    }
    delete texture;
    return -1;
}

TextureID Renderer::AddTexture(const char* path)
{
    Texture2D* texture = new Texture2D;
    return Adopt(texture->Load(path), texture);
}

TextureID Renderer::AddAttenuationTexture(uint32_t size)
{
    Texture3D* texture = new Texture3D;
    return Adopt(texture->MakeAttenuation(size), texture);
}

TextureID Renderer::AddSpotTexture(uint32_t size)
{
    Texture2D* texture = new Texture2D;
    return Adopt(texture->MakeSpot(size), texture);
}

TextureID Renderer::AddTextureFromMemory(unsigned char* pixels, uint32_t width, uint32_t height,
                                         uint32_t components)
{
    Texture2D* texture = new Texture2D;
    texture->SetPixels(pixels, width, height, components);
    return Adopt(true, texture);
}

bool Renderer::MakeNormalMap(TextureID id)
{
    Texture* texture = Find(id);
    // The target check is what makes the downcast below valid: an attenuation texture is a
    // Texture3D and must not reach it.
    if (!texture || texture->m_target != GL_TEXTURE_2D) return false;
    return static_cast<Texture2D*>(texture)->MakeNormalMap();
}

void Renderer::SetFilter(TextureID id, GLenum minFilter)
{
    if (Texture* texture = Find(id)) texture->SetFilter(minFilter);
}

void Renderer::SetWrap(TextureID id, GLenum wrapS, GLenum wrapT)
{
    if (Texture* texture = Find(id)) texture->SetWrap(wrapS, wrapT, GL_REPEAT);
}

void Renderer::SetInternalFormat(TextureID id, GLenum format)
{
    if (Texture* texture = Find(id)) texture->SetInternalFormat(format);
}

bool Renderer::UploadTextures()
{
    for (Texture* texture : m_textures) {
        if (texture) texture->Upload();
    }
    return true;
}

int32_t Renderer::AddProgram(RenderProgram* program)
{
    const int32_t index = int32_t(m_programs.Count());
    return m_programs.Append(program) ? index : -1;
}

int32_t Renderer::AddVertexShader(VertexShaderRecord* shader)
{
    const int32_t index = int32_t(m_vertexShaders.Count());
    return m_vertexShaders.Append(shader) ? index : -1;
}

// --- Requests -------------------------------------------------------------------

bool Renderer::SetTexture(TextureID id)
{
    // Touches unit 0 only. Units 1 and up keep whatever was requested since the last reset, so
    // calling this after SetTextures replaces just the first texture.
    m_requestedTexture[0] = ValidOrNone(id);
    return true;
}

bool Renderer::SetTextures(TextureID id0, TextureID id1, TextureID id2, TextureID id3)
{
    const TextureID ids[REQUEST_UNITS] = {id0, id1, id2, id3};
    // On a driver with 2 units the loop stops after id1, and id2 and id3 are dropped without an
    // error.
    for (int32_t i = 0; i < std::min(REQUEST_UNITS, m_unitCount); ++i) {
        m_requestedTexture[i] = ValidOrNone(ids[i]);
    }
    return true;
}

bool Renderer::SetTexEnvModes(TexEnvMode m0, TexEnvMode m1, TexEnvMode m2, TexEnvMode m3)
{
    const TexEnvMode modes[REQUEST_UNITS] = {m0, m1, m2, m3};
    for (int32_t i = 0; i < std::min(REQUEST_UNITS, m_unitCount); ++i) {
        m_requestedMode[i] = modes[i];
    }
    return true;
}

bool Renderer::SetBlendFunc(GLenum source, GLenum destination)
{
    // Equal colour and alpha pairs make Apply take the plain glBlendFunc path, so this works
    // without the separate-factor extension.
    return SetBlendFuncSeparate(source, destination, source, destination);
}

bool Renderer::SetBlendFuncSeparate(GLenum srcColor, GLenum dstColor, GLenum srcAlpha,
                                    GLenum dstAlpha)
{
    m_requestedSrcColor = srcColor;
    m_requestedDstColor = dstColor;
    m_requestedSrcAlpha = srcAlpha;
    m_requestedDstAlpha = dstAlpha;
    return true;
}

bool Renderer::SetBlendEquation(GLenum equation)
{
    m_requestedEquation = equation;
    return true;
}

bool Renderer::SetProgram(int32_t index)
{
    // An index outside the list turns into -1 here, which lets ApplyProgram index the list without
    // checking again.
    m_requestedProgram = (index >= 0 && uint32_t(index) < m_programs.Count()) ? index : -1;
    return true;
}

bool Renderer::SetVertexShader(int32_t index)
{
    m_requestedVertexShader =
        (index >= 0 && uint32_t(index) < m_vertexShaders.Count()) ? index : -1;
    return true;
}

// Resets only the requested side. The current side still describes GL, so whatever the next draw
// does not ask for again shows up as a difference and is switched off by the next Apply.
void Renderer::ResetRequests()
{
    for (int32_t i = 0; i < m_unitCount; ++i) {
        m_requestedTexture[i] = -1;
        m_requestedMode[i] = ENV_MODULATE;
    }
    m_requestedVertexShader = -1;
    m_requestedProgram = -1;
    m_requestedSrcColor = GL_ONE;
    m_requestedDstColor = GL_ZERO;
    m_requestedSrcAlpha = GL_ONE;
    m_requestedDstAlpha = GL_ZERO;
    m_requestedEquation = GL_FUNC_ADD;
}

// --- Apply ----------------------------------------------------------------------

void Renderer::SetActiveUnit(int32_t unit)
{
    // Without the entry point the unit count is 1, so unit 0 is already the right one and nothing
    // needs switching.
    if (!GL_ARB_multitexture_supported || !glActiveTextureARB) return;
    if (unit == m_activeUnit) return;
    glActiveTextureARB(GLenum(GL_TEXTURE0_ARB + unit));
    m_activeUnit = unit;
}

void Renderer::ApplyUnitTexture(int32_t unit)
{
    // Requests were filtered by ValidOrNone and no method here empties a slot, so Find gives a
    // texture for both the wanted and the current ID unless it is -1.
    const TextureID want = m_requestedTexture[unit];
    TextureID& current = m_currentTexture[unit];

    if (want == -1) {
        // The unit goes dark; its environment mode is left as it was.
        if (current != -1) {
            // Enables, bindings and environment calls act on the active unit, so the switch must
            // come before them.
            SetActiveUnit(unit);
            Texture* old = Find(current);
            old->Unbind();
            glDisable(old->m_target);
            current = -1;
        }
        return;
    }

    // Runs even if texture and mode turn out unchanged. After Apply the active unit is therefore
    // not fixed, and code that sets coordinate generation or matrices has to call SetActiveUnit
    // itself.
    SetActiveUnit(unit);
    Texture* next = Find(want);
    if (current == -1) {
        glEnable(next->m_target);
        next->Bind();
        current = want;
    } else if (current != want) {
        Texture* old = Find(current);
        old->Unbind();
        // Each target has its own enable, and GL prefers 3D over 2D when both are on. Leaving the
        // old 3D target enabled would hide a new 2D texture; with equal targets a rebind is
        // enough.
        if (old->m_target != next->m_target) {
            glDisable(old->m_target);
            glEnable(next->m_target);
        }
        next->Bind();
        current = want;
    }

    if (m_requestedMode[unit] != m_currentMode[unit]) {
        ApplyTexEnvMode(unit, m_requestedMode[unit]);
        m_currentMode[unit] = m_requestedMode[unit];
    }
}

namespace {

// Stand-ins for the sources that depend on the unit the mode is set on.
constexpr GLint THIS_UNIT = -1;  // GL_TEXTURE0_ARB + unit
constexpr GLint NEXT_UNIT = -2;  // GL_TEXTURE0_ARB + unit + 1

// One row of the combiner table: the RGB function and its arguments in GL order. No source used
// here has the value 0, which leaves it free to mark an absent third argument.
struct CombineSetup {
    GLint function;
    GLint source0;
    GLint source1;
    GLint source2;  // 0: not sent
};

void tex_env(GLenum parameter, GLint value) { glTexEnvi(GL_TEXTURE_ENV, parameter, value); }

} // namespace

// The calls of one mode on the active unit, which is `unit`.
void Renderer::ApplyTexEnvMode(int32_t unit, TexEnvMode mode)
{
    CombineSetup setup = {0, 0, 0, 0};
    switch (mode) {
    case ENV_MODULATE: tex_env(GL_TEXTURE_ENV_MODE, GL_MODULATE); return;
    case ENV_REPLACE: tex_env(GL_TEXTURE_ENV_MODE, GL_REPLACE); return;
    case ENV_ADD: tex_env(GL_TEXTURE_ENV_MODE, GL_ADD); return;
    case ENV_MODULATE_PRIMARY:
        setup = {GL_MODULATE, GL_PREVIOUS_ARB, GL_PRIMARY_COLOR_ARB, 0};
        break;
    case ENV_MODULATE_TEXTURE_NEXT: setup = {GL_MODULATE, THIS_UNIT, NEXT_UNIT, 0}; break;
    case ENV_MODULATE_PREVIOUS_NEXT: setup = {GL_MODULATE, GL_PREVIOUS_ARB, NEXT_UNIT, 0}; break;
    case ENV_ADD_PRIMARY: setup = {GL_ADD, GL_PREVIOUS_ARB, GL_PRIMARY_COLOR_ARB, 0}; break;
    case ENV_INTERPOLATE_PRIMARY:
        // GL computes source0 * source2 + source1 * (1 - source2), so a primary colour of 0.25
        // gives a quarter of the previous result and three quarters of the texture.
        setup = {GL_INTERPOLATE_ARB, GL_PREVIOUS_ARB, GL_TEXTURE, GL_PRIMARY_COLOR_ARB};
        break;
    case ENV_DOT3_PREVIOUS: setup = {GL_DOT3_RGBA_ARB, GL_PREVIOUS_ARB, GL_TEXTURE, 0}; break;
    case ENV_DOT3_TEXTURE_NEXT: setup = {GL_DOT3_RGBA_ARB, THIS_UNIT, NEXT_UNIT, 0}; break;
    default: return;  // not a mode: recorded as current by the caller, no call
    }

    auto source = [unit](GLint s) {
        if (s == THIS_UNIT) return GLint(GL_TEXTURE0_ARB + unit);
        if (s == NEXT_UNIT) return GLint(GL_TEXTURE0_ARB + unit + 1);
        return s;
    };
    // Only the RGB half of the combiner is set below; the alpha combiner settings stay as the unit
    // has them.
    tex_env(GL_TEXTURE_ENV_MODE, GL_COMBINE_ARB);
    tex_env(GL_COMBINE_RGB_ARB, setup.function);
    tex_env(GL_SOURCE0_RGB_ARB, source(setup.source0));
    tex_env(GL_OPERAND0_RGB_ARB, GL_SRC_COLOR);
    tex_env(GL_SOURCE1_RGB_ARB, source(setup.source1));
    tex_env(GL_OPERAND1_RGB_ARB, GL_SRC_COLOR);
    if (setup.source2) {
        tex_env(GL_SOURCE2_RGB_ARB, setup.source2);
        // GL's initial third operand is GL_SRC_ALPHA, so without this call the primary colour's
        // alpha would be the weight instead of its RGB.
        tex_env(GL_OPERAND2_RGB_ARB, GL_SRC_COLOR);
    }
    tex_env(GL_RGB_SCALE_ARB, 1);
}

void Renderer::ApplyVertexShader()
{
    if (!glBindVertexShaderEXT) return;  // no shaders without the extension
    const int32_t want = m_requestedVertexShader;
    if (want == m_currentVertexShader) return;
    if (want == -1) {
        glDisable(GL_VERTEX_SHADER_EXT);
        m_currentVertexShader = -1;
        return;
    }
    // Going from one shader to another needs only the bind, since the capability is already on.
    if (m_currentVertexShader == -1) glEnable(GL_VERTEX_SHADER_EXT);
    glBindVertexShaderEXT(m_vertexShaders[uint32_t(want)]->name);
    m_currentVertexShader = want;
}

void Renderer::ApplyProgram()
{
    const int32_t want = m_requestedProgram;
    if (want == m_currentProgram) return;
    if (want == -1) {
        // Safe to index: want is -1 and differs from the current program, so the current one is a
        // real entry.
        RenderProgram* old = m_programs[uint32_t(m_currentProgram)];
        old->Deactivate();
        glDisable(old->Capability());
        m_currentProgram = -1;
        return;
    }
    RenderProgram* next = m_programs[uint32_t(want)];
    if (m_currentProgram == -1) {
        next->Activate();
        glEnable(next->Capability());
    } else {
        m_programs[uint32_t(m_currentProgram)]->Deactivate();
        next->Activate();
    }
    m_currentProgram = want;
}

// Handles only factors that really differ between colour and alpha; equal pairs go to
// ApplyBlendFunc, which also decides when blending is switched off.
void Renderer::ApplyBlendFuncSeparate(GLenum sc, GLenum dc, GLenum sa, GLenum da)
{
    // Without the separate entry point the colour factors serve for alpha as well.
    if ((sc == sa && dc == da) || !glBlendFuncSeparateEXT) {
        ApplyBlendFunc(sc, dc);
        return;
    }
    if (sc != m_currentSrcColor || dc != m_currentDstColor || sa != m_currentSrcAlpha ||
        da != m_currentDstAlpha) {
        glBlendFuncSeparateEXT(sc, dc, sa, da);
        m_currentSrcColor = sc;
        m_currentDstColor = dc;
        m_currentSrcAlpha = sa;
        m_currentDstAlpha = da;
    }
    if (!m_blendEnabled) {
        glEnable(GL_BLEND);
        m_blendEnabled = true;
    }
}

void Renderer::ApplyBlendFunc(GLenum s, GLenum d)
{
    if (s == GL_ONE && d == GL_ZERO) {
        // Off; the factors stay, so asking for them again costs only the enable.
        if (m_blendEnabled) {
            glDisable(GL_BLEND);
            m_blendEnabled = false;
        }
        return;
    }
    // Both halves are compared because an earlier separate call may have left alpha factors that
    // differ from the colour ones; checking colour alone would then skip a needed call.
    if (s != m_currentSrcColor || s != m_currentSrcAlpha || d != m_currentDstColor ||
        d != m_currentDstAlpha) {
        glBlendFunc(s, d);
        m_currentSrcColor = m_currentSrcAlpha = s;
        m_currentDstColor = m_currentDstAlpha = d;
    }
    if (!m_blendEnabled) {
        glEnable(GL_BLEND);
        m_blendEnabled = true;
    }
}

void Renderer::ApplyBlendEquation()
{
    // With the entry point missing, the current equation is left alone, so the mirror keeps
    // telling what GL really uses.
    if (m_requestedEquation == m_currentEquation || !glBlendEquationEXT) return;
    glBlendEquationEXT(m_requestedEquation);
    m_currentEquation = m_requestedEquation;
}

// Each step compares and updates its own part of the mirror. The reset must come last, because the
// steps read the requests.
bool Renderer::Apply()
{
    for (int32_t unit = 0; unit < m_unitCount; ++unit) ApplyUnitTexture(unit);
    ApplyVertexShader();
    ApplyProgram();
    ApplyBlendFuncSeparate(m_requestedSrcColor, m_requestedDstColor, m_requestedSrcAlpha,
                           m_requestedDstAlpha);
    ApplyBlendEquation();
    ResetRequests();
    return true;
}

// Unbinds and disables first, then releases the textures, so no unit still refers to one being
// released. The objects keep their slots, and their IDs stay valid until the destructor deletes
// them.
bool Renderer::ReleaseTextures()
{
    for (int32_t unit = 0; unit < m_unitCount; ++unit) {
        if (m_currentTexture[unit] == -1) continue;
        SetActiveUnit(unit);
        Texture* texture = Find(m_currentTexture[unit]);
        texture->Unbind();
        glDisable(texture->m_target);
        m_currentTexture[unit] = -1;
    }
    for (Texture* texture : m_textures) {
        if (texture) texture->Release();
    }
    return true;
}
