// Renderer: owns every texture (named by TextureID, its index in the list) and a
// mirror of the GL state it sets, so that Apply() issues only the calls for what a
// draw's requests change. Draws request their full state each time, call Apply(),
// and everything not requested falls back to: no texture, ENV_MODULATE, no blending.
// Needs a current context in its initial state and init_extensions() already run.
#pragma once

#include <cstdint>

#include "gl/extensions.h"
#include "core/ptr_array.h"

class Texture;

using TextureID = int32_t;
using TexEnvMode = int32_t;

// The three generated textures, created first by the demo, so always these IDs.
constexpr TextureID TEX_ATTENUATION = 0;
constexpr TextureID TEX_SPOT = 1;
constexpr TextureID TEX_FRONT_MASK = 2;

// Texture-environment set-ups of one unit. "Next" is the texture of unit i + 1.
constexpr TexEnvMode ENV_MODULATE = 1;                // GL_MODULATE
constexpr TexEnvMode ENV_MODULATE_PRIMARY = 2;        // previous * primary colour
constexpr TexEnvMode ENV_MODULATE_TEXTURE_NEXT = 3;   // texture * next
constexpr TexEnvMode ENV_MODULATE_PREVIOUS_NEXT = 4;  // previous * next
constexpr TexEnvMode ENV_REPLACE = 5;                 // GL_REPLACE
constexpr TexEnvMode ENV_ADD = 6;                     // GL_ADD
constexpr TexEnvMode ENV_ADD_PRIMARY = 7;             // previous + primary colour
constexpr TexEnvMode ENV_INTERPOLATE_PRIMARY = 8;     // previous..texture by primary
constexpr TexEnvMode ENV_DOT3_PREVIOUS = 9;           // DOT3(previous, texture)
constexpr TexEnvMode ENV_DOT3_TEXTURE_NEXT = 10;      // DOT3(texture, next)

// A program object selectable through the Renderer. No class in the demo implements
// it; the Renderer calls only Capability, Activate and Deactivate.
class RenderProgram {
public:
    virtual ~RenderProgram() = default;
    // The GL capability enabled while this program is current.
    virtual GLenum Capability() const = 0;
    virtual bool Create() = 0;
    virtual bool Destroy() = 0;
    virtual void Activate() = 0;
    virtual void Deactivate() = 0;
};

// A vertex shader of GL_EXT_vertex_shader, by its GL name.
struct VertexShaderRecord {
    GLuint name;
};

// State the mirror does NOT own: texture coordinate generation and texture matrices
// (set by the frame after SetActiveUnit), and everything outside texturing and
// blending (depth, culling, colour). Code that enables texturing, binds, changes the
// texture environment or blending, or switches units behind the Renderer's back
// makes the mirror wrong.
class Renderer {
public:
    Renderer();
    // Destroys the textures, programs and shader records; no GL call.
    // ReleaseTextures() must have run while the context was current.
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Creation: each returns the new ID, or -1 when the texture could not be made.
    TextureID AddTexture(const char* path);
    TextureID AddAttenuationTexture(uint32_t size);
    TextureID AddSpotTexture(uint32_t size);
    // Takes over a malloc'd buffer of width * height * components bytes.
    TextureID AddTextureFromMemory(unsigned char* pixels, uint32_t width, uint32_t height,
                                   uint32_t components);

    // Per-texture settings for the next upload. An ID that names no texture (-1 for
    // a file that did not load) does nothing; MakeNormalMap then returns false.
    bool MakeNormalMap(TextureID id);
    void SetFilter(TextureID id, GLenum minFilter);
    // Wrap R becomes GL_REPEAT.
    void SetWrap(TextureID id, GLenum wrapS, GLenum wrapT);
    void SetInternalFormat(TextureID id, GLenum format);

    // Upload of every texture not yet uploaded, in ID order. Always true.
    bool UploadTextures();

    // Requests for the next Apply(); no GL call. An ID that names no texture is taken
    // as -1. Units beyond the driver's count are ignored.
    bool SetTexture(TextureID id);
    bool SetTextures(TextureID id0, TextureID id1, TextureID id2, TextureID id3);
    bool SetTexEnvModes(TexEnvMode m0, TexEnvMode m1, TexEnvMode m2, TexEnvMode m3);
    // Colour and alpha alike; (GL_ONE, GL_ZERO) means no blending.
    bool SetBlendFunc(GLenum source, GLenum destination);
    // Separate alpha factors (GL_EXT_blend_func_separate), blend equation
    // (GL_EXT_blend_minmax/subtract), program and vertex shader selection (-1 none).
    // The demo uses none of these; Apply() skips a call whose entry point is missing.
    bool SetBlendFuncSeparate(GLenum srcColor, GLenum dstColor, GLenum srcAlpha,
                              GLenum dstAlpha);
    bool SetBlendEquation(GLenum equation);
    bool SetProgram(int32_t index);
    bool SetVertexShader(int32_t index);

    // Immediate: makes `unit` active (no call when it already is, or without
    // multitexturing).
    void SetActiveUnit(int32_t unit);
    // Brings GL from the current to the requested state, then ResetRequests().
    bool Apply();
    void ResetRequests();
    // Disables every unit's texture and deletes every GL name. Always true.
    bool ReleaseTextures();

    // Ownership passes to the Renderer. Index in its list, or -1 if the list is full.
    int32_t AddProgram(RenderProgram* program);
    int32_t AddVertexShader(VertexShaderRecord* shader);

    // Inspection, for tests and tools.
    int32_t UnitCount() const { return m_unitCount; }
    int32_t ActiveUnit() const { return m_activeUnit; }
    uint32_t TextureCount() const { return m_textures.Count(); }
    uint32_t TextureCapacity() const { return m_textures.Capacity(); }
    // Null when the ID names no texture.
    const Texture* GetTexture(TextureID id) const;
    TextureID CurrentTexture(int32_t unit) const { return m_currentTexture[unit]; }
    TexEnvMode CurrentMode(int32_t unit) const { return m_currentMode[unit]; }

private:
    Texture* Find(TextureID id) const;
    TextureID Insert(Texture* texture);
    // Inserts a texture that was made, else destroys it; its ID or -1.
    TextureID Adopt(bool made, Texture* texture);
    TextureID ValidOrNone(TextureID id) const;
    void ApplyUnitTexture(int32_t unit);
    void ApplyTexEnvMode(int32_t unit, TexEnvMode mode);
    void ApplyVertexShader();
    void ApplyProgram();
    void ApplyBlendFuncSeparate(GLenum sc, GLenum dc, GLenum sa, GLenum da);
    void ApplyBlendFunc(GLenum s, GLenum d);
    void ApplyBlendEquation();

    PtrArray<Texture> m_textures;
    int32_t m_unitCount = 1;
    PtrArray<RenderProgram> m_programs;
    PtrArray<VertexShaderRecord> m_vertexShaders;
    int32_t m_activeUnit = 0;

    // Per unit, unit-count entries each.
    TextureID* m_currentTexture = nullptr;
    TextureID* m_requestedTexture = nullptr;
    TexEnvMode* m_currentMode = nullptr;
    TexEnvMode* m_requestedMode = nullptr;

    int32_t m_requestedVertexShader = -1;
    int32_t m_currentVertexShader = -1;
    int32_t m_requestedProgram = -1;
    int32_t m_currentProgram = -1;

    GLenum m_requestedSrcColor = GL_ONE;
    GLenum m_requestedDstColor = GL_ZERO;
    GLenum m_currentSrcColor = GL_ONE;
    GLenum m_currentDstColor = GL_ZERO;
    GLenum m_requestedSrcAlpha = GL_ONE;
    GLenum m_requestedDstAlpha = GL_ZERO;
    GLenum m_currentSrcAlpha = GL_ONE;
    GLenum m_currentDstAlpha = GL_ZERO;
    GLenum m_currentEquation = GL_FUNC_ADD;
    GLenum m_requestedEquation = GL_FUNC_ADD;
    bool m_blendEnabled = false;
};
