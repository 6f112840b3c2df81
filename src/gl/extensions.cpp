// The extension flags and entry-point pointers, the whole-word lookup over the cached
// extension strings, and the loader that walks the table of extensions.h once.
// Entry points come from glXGetProcAddressARB and the window-system string from
// glXQueryExtensionsString; those two calls are the only GLX this file makes.
#include "gl/extensions.h"

#include <GL/glx.h>

#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------- flags and pointers

#define GLEXT_DEFINE_POINTER(type, name) type ext_##name = nullptr;
#define GLEXT_DEFINE_ROW(kind, flag, entries) \
    bool flag##_supported = false;            \
    entries(GLEXT_DEFINE_POINTER)
GLEXT_TABLE(GLEXT_DEFINE_ROW)
#undef GLEXT_DEFINE_ROW
#undef GLEXT_DEFINE_POINTER

namespace {

// Every GL name of the table must be renamed to its pointer by extensions.h; a missing
// #define there would silently call libGL's own symbol instead.
constexpr bool same_text(const char* a, const char* b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}
#define GLEXT_STRINGIFY_EXPANDED(x) #x
#define GLEXT_STRINGIFY(x) GLEXT_STRINGIFY_EXPANDED(x)
#define GLEXT_CHECK_RENAMED(type, name)                                            \
    static_assert(same_text(GLEXT_STRINGIFY(name), "ext_" #name),                  \
                  "extensions.h needs '#define " #name " ext_" #name "'");
#define GLEXT_CHECK_ROW(kind, flag, entries) entries(GLEXT_CHECK_RENAMED)
GLEXT_TABLE(GLEXT_CHECK_ROW)
#undef GLEXT_CHECK_ROW
#undef GLEXT_CHECK_RENAMED

typedef void (*GLExtProc)();

enum RowKind {
    GLEXT_GL,
    GLEXT_WGL,
    GLEXT_COMBINE,
    GLEXT_TEX3D,
    GLEXT_BLEND_MINMAX,
    GLEXT_BLEND_SUBTRACT,
};

struct EntryPoint {
    const char* name;
    void (*store)(GLExtProc proc);  // null for the end marker
};

struct Row {
    RowKind kind;
    const char* name;
    bool* flag;
    const EntryPoint* entries;  // ends with a marker whose store is null
};

#define GLEXT_ENTRY(type, name) \
    {#name, [](GLExtProc proc) { ext_##name = reinterpret_cast<type>(proc); }},
#define GLEXT_ENTRY_LIST(kind, flag, entries) \
    const EntryPoint entries_##flag[] = {entries(GLEXT_ENTRY){nullptr, nullptr}};
GLEXT_TABLE(GLEXT_ENTRY_LIST)
#undef GLEXT_ENTRY_LIST
#undef GLEXT_ENTRY

#define GLEXT_ROW(kind, flag, entries) {kind, #flag, &flag##_supported, entries_##flag},
const Row g_rows[] = {GLEXT_TABLE(GLEXT_ROW)};
#undef GLEXT_ROW

const char* g_glString = nullptr;      // glGetString(GL_EXTENSIONS), once fetched
const char* g_windowString = nullptr;  // the window-system string, once fetched
bool g_windowAsked = false;            // a null answer is not asked for again

// The one place that asks the window system for an entry point.
GLExtProc get_proc_address(const char* name)
{
    return glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name));
}

bool is_valid_name(const char* name)
{
    return name != nullptr && name[0] != '\0' && std::strchr(name, ' ') == nullptr;
}

// Whole-word search: an occurrence counts only between spaces or the string's ends.
bool has_word(const char* list, const char* name)
{
    if (list == nullptr) return false;
    const size_t length = std::strlen(name);
    const char* at = std::strstr(list, name);
    while (at != nullptr) {
        const bool starts = at == list || at[-1] == ' ';
        const bool ends = at[length] == ' ' || at[length] == '\0';
        if (starts && ends) return true;
        at = std::strstr(at + 1, name);
    }
    return false;
}

// True when the context's version string ("major.minor ...") is at least 1.2, the
// version that made glTexImage3D core.
bool gl_version_has_texture3d()
{
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (version == nullptr) return false;
    char* end = nullptr;
    const long major = std::strtol(version, &end, 10);
    if (end == version) return false;
    long minor = 0;
    if (*end == '.') minor = std::strtol(end + 1, nullptr, 10);
    return major > 1 || (major == 1 && minor >= 2);
}

void load_entries(const EntryPoint* entries)
{
    for (const EntryPoint* e = entries; e->store != nullptr; ++e) e->store(get_proc_address(e->name));
}

}  // namespace

bool is_extension_supported(const char* name)
{
    if (!is_valid_name(name)) return false;
    // A null string (no current context) is not kept, so a later lookup may still fetch it.
    if (g_glString == nullptr) g_glString = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    return has_word(g_glString, name);
}

bool is_wgl_extension_supported(const GLDeviceContext& hdc, const char* name)
{
    if (!is_valid_name(name)) return false;
    if (!WGL_EXT_extensions_string_supported) return is_extension_supported(name);
    if (!g_windowAsked) {
        g_windowAsked = true;
        if (wglGetExtensionsStringARB != nullptr) {
            g_windowString = wglGetExtensionsStringARB(&hdc);
        } else if (hdc.display != nullptr) {
            // Advertised but not exported: the platform's own window-system string.
            g_windowString = glXQueryExtensionsString(static_cast<Display*>(hdc.display), hdc.screen);
        }
    }
    return has_word(g_windowString, name);
}

void init_extensions(const GLDeviceContext& hdc)
{
    for (const Row& row : g_rows) {
        switch (row.kind) {
        case GLEXT_GL:
        case GLEXT_BLEND_MINMAX:
            *row.flag = is_extension_supported(row.name);
            break;
        case GLEXT_WGL:
            *row.flag = is_wgl_extension_supported(hdc, row.name);
            break;
        case GLEXT_COMBINE:
            *row.flag = is_extension_supported("GL_EXT_texture_env_combine") ||
                        is_extension_supported("GL_ARB_texture_env_combine");
            break;
        case GLEXT_TEX3D:
            if (is_extension_supported(row.name)) {
                *row.flag = true;
                ext_glTexImage3D = reinterpret_cast<PFNGLTEXIMAGE3DPROC>(get_proc_address("glTexImage3DEXT"));
            } else {
                // GLX hands out a non-null address for any GL name, so the address alone
                // does not say that the driver has the core function.
                if (gl_version_has_texture3d()) {
                    ext_glTexImage3D = reinterpret_cast<PFNGLTEXIMAGE3DPROC>(get_proc_address("glTexImage3D"));
                }
                *row.flag = ext_glTexImage3D != nullptr;
            }
            continue;  // the entry list names the pointer, not the entry points to load
        case GLEXT_BLEND_SUBTRACT:
            *row.flag = is_extension_supported(row.name);
            if (*row.flag || GL_EXT_blend_minmax_supported) load_entries(row.entries);
            continue;
        }
        if (*row.flag) load_entries(row.entries);
    }
}

void reset_extensions()
{
#define GLEXT_CLEAR_POINTER(type, name) ext_##name = nullptr;
#define GLEXT_CLEAR_ROW(kind, flag, entries) \
    flag##_supported = false;                \
    entries(GLEXT_CLEAR_POINTER)
    GLEXT_TABLE(GLEXT_CLEAR_ROW)
#undef GLEXT_CLEAR_ROW
#undef GLEXT_CLEAR_POINTER
    g_glString = nullptr;
    g_windowString = nullptr;
    g_windowAsked = false;
}
