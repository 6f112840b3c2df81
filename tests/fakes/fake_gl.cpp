// The recording fake GL: definitions of the GL 1.1, GLU and GLX functions the project
// calls, plus a recording fake for every extension entry point of the table, handed out by
// glXGetProcAddressARB. State that code reads back (matrices, units, bindings, enables,
// texture environments, uploaded levels) is emulated; drawing itself is only logged.
#include "fakes/fake_gl.h"

// Xlib comes last: its None/Bool/Status macros must not meet the headers above.
#include <GL/glu.h>
#include <GL/glx.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <type_traits>
#include <utility>

namespace fakegl {
namespace {

// ---------------------------------------------------------------- state

typedef std::array<float, 16> Mat;  // column-major, as GL stores it

// The starting matrix of every Stack, the base that translation(), scaling() and ortho() overwrite
// in part, and the answer rotation() gives for a zero axis.
const Mat IDENTITY = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A matrix stack that is never empty: it starts with one identity matrix and glPopMatrix refuses
// to remove the last one. Code all over this file calls m.back() without a check and relies on
// that.
struct Stack {
    std::vector<Mat> m{IDENTITY};
    // glPushMatrix raises GL_STACK_OVERFLOW once m holds this many matrices. The State constructor
    // lowers the limit to 10 for the texture stacks.
    size_t max_depth = 32;
};

// Size of State::units, and so the upper bound for set_max_texture_units(). ext_active_texture()
// checks against the smaller, configurable max_units, which keeps active_unit inside the array.
const int MAX_UNITS = 8;

// State that GL keeps once per texture unit. Calls reach it through unit(), so the same glEnable
// or glTexEnvi lands in a different Unit after the active unit changes.
struct Unit {
    // A missing target and a stored 0 mean the same thing, the default texture. Queries through
    // operator[] may add a 0 entry, which therefore changes no answer.
    std::map<GLenum, GLuint> bound;    // target -> texture name
    std::set<GLenum> enabled;          // texture targets and texgen switches
    // Holds only what was set. tex_env() supplies GL's initial value for a parameter that is
    // missing here.
    std::map<GLenum, GLint> env;       // GL_TEXTURE_ENV parameters
    std::array<float, 4> env_color{};  // GL_TEXTURE_ENV_COLOR
    std::map<GLenum, GLint> gen_mode;  // coord -> GL_TEXTURE_GEN_MODE
    // Keyed by coordinate and plane kind, so the object plane and the eye plane of one coordinate
    // are kept side by side.
    std::map<std::pair<GLenum, GLenum>, std::array<double, 4>> gen_plane;
    Stack texture_matrix;
};

// What is kept of one texture name. A target of 0 means the object has not been tied to a target
// yet; the first bind or access sets it, and glBindTexture then rejects any other target.
struct TextureObject {
    GLenum target = 0;
    std::map<GLenum, GLint> params;
    // The key uses the image target rather than the object target, so the six faces of a cube map
    // each keep their own set of levels inside the one object.
    std::map<std::pair<GLenum, GLint>, Upload> levels;  // (image target, level)
};

// Everything the fake remembers between calls, apart from the display list counter. Configuration,
// log and emulated GL state share one struct so that reset() can bring back all the defaults with
// a single assignment.
struct State {
    // configuration
    std::string extensions;
    // Tells a null extension string from an empty one: false makes glGetString(GL_EXTENSIONS)
    // return null, true returns the text even when it is "".
    bool has_extensions = true;
    std::string version = "1.1 fakegl";
    bool has_version = true;
    std::string glx_extensions;
    bool has_glx_extensions = true;
    int max_units = 4;
    int max_texture_size = 16384;
    int max_array_layers = 2048;
    std::vector<GLint> compressed_formats;
    // When false, glGetString, glXGetCurrentDisplay and glXGetCurrentContext answer null. The
    // other calls still log and update state.
    bool current = true;
    std::set<std::string> hidden_procs;
    std::string failing_call;  // the next call of this function raises failing_error
    GLenum failing_error = GL_NO_ERROR;

    // log
    std::vector<std::string> log;
    std::vector<Upload> uploads;
    // The oldest error not yet read. set_gl_error() does not overwrite it, and glGetError() hands
    // it out and clears it.
    GLenum error = GL_NO_ERROR;

    // emulated GL state
    int active_unit = 0;
    std::array<Unit, MAX_UNITS> units;
    // Capabilities that are not per unit, such as GL_DEPTH_TEST. is_unit_cap() decides whether a
    // capability belongs here or in the active Unit.
    std::set<GLenum> enabled;
    GLenum matrix_mode = GL_MODELVIEW;
    Stack modelview;
    Stack projection;
    // Filled on first bind or first access, not by glGenTextures. Entry 0 is the default texture,
    // which texture_exists() and live_texture_count() leave out.
    std::map<GLuint, TextureObject> textures;
    // The next name to hand out. It only grows until reset(), so a deleted name is not given out
    // again and a stale name in a test cannot silently refer to a newer texture.
    GLuint next_texture = 1;
    GLenum blend_src = GL_ONE, blend_dst = GL_ZERO;
    GLboolean depth_mask = GL_TRUE;
    GLenum depth_func = GL_LESS;
    // Starts with GL's initial values, where rows are aligned to 4 bytes. A parameter missing from
    // the map reads as 0 through operator[].
    std::map<GLenum, GLint> pixel_store{{GL_UNPACK_ALIGNMENT, 4}, {GL_PACK_ALIGNMENT, 4},
                                        {GL_UNPACK_ROW_LENGTH, 0}, {GL_UNPACK_SKIP_ROWS, 0},
                                        {GL_UNPACK_SKIP_PIXELS, 0}};
    std::array<GLint, 4> viewport{{0, 0, 1024, 768}};
    bool in_begin = false;

    // The texture stacks get a smaller limit than the 32 of the other two, so a push too many on a
    // texture matrix shows up as an overflow after 10 matrices.
    State()
    {
        projection.max_depth = 32;
        for (Unit& u : units) u.texture_matrix.max_depth = 10;
    }
};

// The one State. As a function-local static it is built on first use, so a GL call made while
// other globals are still being initialised finds it ready.
State& S()
{
    static State state;
    return state;
}

// The active unit's state. The returned reference keeps pointing at the same unit if the active
// unit changes later, so fetch it again after a switch.
Unit& unit() { return S().units[S().active_unit]; }

// Keeps the first error until it is read, as GL does. If a call raises GL_INVALID_ENUM and a later
// one GL_INVALID_VALUE, glGetError() reports GL_INVALID_ENUM.
void set_gl_error(GLenum e)
{
    if (S().error == GL_NO_ERROR) S().error = e;
}

// ---------------------------------------------------------------- enum names

struct EnumName {
    GLenum value;
    const char* name;
};

// The operand of # is not macro-expanded, so #x yields the spelled name, such as "GL_TEXTURE_2D",
// while the plain x beside it expands to the number.
#define N(x) {x, #x}
// Earlier entries win where two names share a value.
const EnumName ENUM_NAMES[] = {
    N(GL_TEXTURE_1D), N(GL_TEXTURE_2D), N(GL_TEXTURE_3D), N(GL_TEXTURE_CUBE_MAP_ARB),
    N(GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB), N(GL_TEXTURE_CUBE_MAP_NEGATIVE_X_ARB),
    N(GL_TEXTURE_CUBE_MAP_POSITIVE_Y_ARB), N(GL_TEXTURE_CUBE_MAP_NEGATIVE_Y_ARB),
    N(GL_TEXTURE_CUBE_MAP_POSITIVE_Z_ARB), N(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z_ARB),
    N(GL_TEXTURE_BINDING_1D), N(GL_TEXTURE_BINDING_2D), N(GL_TEXTURE_BINDING_3D),
    N(GL_TEXTURE0_ARB), N(GL_TEXTURE1_ARB), N(GL_TEXTURE2_ARB), N(GL_TEXTURE3_ARB),
    N(GL_TEXTURE4_ARB), N(GL_TEXTURE5_ARB), N(GL_TEXTURE6_ARB), N(GL_TEXTURE7_ARB),
    N(GL_ACTIVE_TEXTURE_ARB), N(GL_CLIENT_ACTIVE_TEXTURE_ARB), N(GL_MAX_TEXTURE_UNITS_ARB),
    N(GL_MAX_TEXTURE_SIZE), N(GL_MAX_3D_TEXTURE_SIZE),
    // texture parameters
    N(GL_TEXTURE_MIN_FILTER), N(GL_TEXTURE_MAG_FILTER), N(GL_TEXTURE_WRAP_S),
    N(GL_TEXTURE_WRAP_T), N(GL_TEXTURE_WRAP_R), N(GL_TEXTURE_BORDER_COLOR),
    N(GL_TEXTURE_MIN_LOD), N(GL_TEXTURE_MAX_LOD), N(GL_TEXTURE_BASE_LEVEL),
    N(GL_TEXTURE_MAX_LEVEL), N(GL_GENERATE_MIPMAP_SGIS), N(GL_TEXTURE_MAX_ANISOTROPY_EXT),
    N(GL_NEAREST), N(GL_LINEAR), N(GL_NEAREST_MIPMAP_NEAREST), N(GL_LINEAR_MIPMAP_NEAREST),
    N(GL_NEAREST_MIPMAP_LINEAR), N(GL_LINEAR_MIPMAP_LINEAR), N(GL_REPEAT), N(GL_CLAMP),
    N(GL_CLAMP_TO_EDGE), N(GL_CLAMP_TO_BORDER_ARB), N(GL_MIRRORED_REPEAT_ARB),
    N(GL_MIRROR_CLAMP_ATI),
    N(GL_TEXTURE_WIDTH), N(GL_TEXTURE_HEIGHT), N(GL_TEXTURE_DEPTH),
    N(GL_TEXTURE_INTERNAL_FORMAT), N(GL_TEXTURE_BORDER), N(GL_TEXTURE_COMPRESSED_ARB),
    N(GL_TEXTURE_COMPRESSED_IMAGE_SIZE_ARB), N(GL_TEXTURE_RED_SIZE), N(GL_TEXTURE_GREEN_SIZE),
    N(GL_TEXTURE_BLUE_SIZE), N(GL_TEXTURE_ALPHA_SIZE), N(GL_TEXTURE_LUMINANCE_SIZE),
    // texture environment
    N(GL_TEXTURE_ENV), N(GL_TEXTURE_ENV_MODE), N(GL_TEXTURE_ENV_COLOR),
    N(GL_TEXTURE_FILTER_CONTROL_EXT), N(GL_TEXTURE_LOD_BIAS_EXT),
    N(GL_MODULATE), N(GL_DECAL), N(GL_REPLACE), N(GL_ADD), N(GL_BLEND),
    N(GL_COMBINE_ARB), N(GL_COMBINE_RGB_ARB), N(GL_COMBINE_ALPHA_ARB), N(GL_RGB_SCALE_ARB),
    N(GL_ALPHA_SCALE), N(GL_ADD_SIGNED_ARB), N(GL_INTERPOLATE_ARB), N(GL_SUBTRACT_ARB),
    N(GL_DOT3_RGB_ARB), N(GL_DOT3_RGBA_ARB), N(GL_DOT3_RGB_EXT), N(GL_DOT3_RGBA_EXT),
    N(GL_COMBINE4_NV), N(GL_MODULATE_ADD_ATI), N(GL_MODULATE_SIGNED_ADD_ATI),
    N(GL_MODULATE_SUBTRACT_ATI),
    N(GL_SOURCE0_RGB_ARB), N(GL_SOURCE1_RGB_ARB), N(GL_SOURCE2_RGB_ARB), N(GL_SOURCE3_RGB_NV),
    N(GL_SOURCE0_ALPHA_ARB), N(GL_SOURCE1_ALPHA_ARB), N(GL_SOURCE2_ALPHA_ARB),
    N(GL_SOURCE3_ALPHA_NV), N(GL_OPERAND0_RGB_ARB), N(GL_OPERAND1_RGB_ARB),
    N(GL_OPERAND2_RGB_ARB), N(GL_OPERAND3_RGB_NV), N(GL_OPERAND0_ALPHA_ARB),
    N(GL_OPERAND1_ALPHA_ARB), N(GL_OPERAND2_ALPHA_ARB), N(GL_OPERAND3_ALPHA_NV),
    N(GL_CONSTANT_ARB), N(GL_PRIMARY_COLOR_ARB), N(GL_PREVIOUS_ARB), N(GL_TEXTURE),
    N(GL_SRC_COLOR), N(GL_ONE_MINUS_SRC_COLOR), N(GL_SRC_ALPHA), N(GL_ONE_MINUS_SRC_ALPHA),
    N(GL_DST_COLOR), N(GL_ONE_MINUS_DST_COLOR), N(GL_DST_ALPHA), N(GL_ONE_MINUS_DST_ALPHA),
    N(GL_SRC_ALPHA_SATURATE), N(GL_FUNC_ADD_EXT), N(GL_FUNC_SUBTRACT_EXT),
    N(GL_FUNC_REVERSE_SUBTRACT_EXT), N(GL_MIN_EXT), N(GL_MAX_EXT), N(GL_BLEND_SRC),
    N(GL_BLEND_DST), N(GL_BLEND_EQUATION_EXT),
    // texture coordinate generation
    N(GL_S), N(GL_T), N(GL_R), N(GL_Q), N(GL_TEXTURE_GEN_MODE), N(GL_OBJECT_PLANE),
    N(GL_EYE_PLANE), N(GL_OBJECT_LINEAR), N(GL_EYE_LINEAR), N(GL_SPHERE_MAP),
    N(GL_NORMAL_MAP_ARB), N(GL_REFLECTION_MAP_ARB), N(GL_TEXTURE_GEN_S), N(GL_TEXTURE_GEN_T),
    N(GL_TEXTURE_GEN_R), N(GL_TEXTURE_GEN_Q),
    // matrices
    N(GL_MODELVIEW), N(GL_PROJECTION), N(GL_MATRIX_MODE), N(GL_MODELVIEW_MATRIX),
    N(GL_PROJECTION_MATRIX), N(GL_TEXTURE_MATRIX), N(GL_MODELVIEW_STACK_DEPTH),
    N(GL_PROJECTION_STACK_DEPTH), N(GL_TEXTURE_STACK_DEPTH), N(GL_VIEWPORT),
    // capabilities
    N(GL_DEPTH_TEST), N(GL_CULL_FACE), N(GL_LIGHTING), N(GL_ALPHA_TEST), N(GL_FOG),
    N(GL_SCISSOR_TEST), N(GL_STENCIL_TEST), N(GL_NORMALIZE), N(GL_COLOR_MATERIAL),
    N(GL_LIGHT0), N(GL_LIGHT1), N(GL_DITHER), N(GL_POLYGON_OFFSET_FILL),
    N(GL_VERTEX_SHADER_EXT), N(GL_FRAGMENT_SHADER_ATI), N(GL_REGISTER_COMBINERS_NV),
    N(GL_VERTEX_ARRAY), N(GL_TEXTURE_COORD_ARRAY), N(GL_COLOR_ARRAY), N(GL_NORMAL_ARRAY),
    N(GL_DEPTH_WRITEMASK), N(GL_DEPTH_FUNC), N(GL_LESS), N(GL_LEQUAL), N(GL_EQUAL),
    N(GL_GREATER), N(GL_GEQUAL), N(GL_NOTEQUAL), N(GL_ALWAYS), N(GL_NEVER),
    N(GL_FRONT), N(GL_BACK), N(GL_FRONT_AND_BACK), N(GL_CW), N(GL_CCW), N(GL_FLAT),
    N(GL_SMOOTH), N(GL_FILL), N(GL_LINE), N(GL_POINT),
    // pixels
    N(GL_UNPACK_ALIGNMENT), N(GL_PACK_ALIGNMENT), N(GL_UNPACK_ROW_LENGTH),
    N(GL_PACK_ROW_LENGTH), N(GL_UNPACK_SKIP_ROWS), N(GL_UNPACK_SKIP_PIXELS),
    N(GL_RGB), N(GL_RGBA), N(GL_BGR), N(GL_BGRA), N(GL_LUMINANCE), N(GL_LUMINANCE_ALPHA),
    N(GL_ALPHA), N(GL_INTENSITY), N(GL_RED), N(GL_GREEN), N(GL_BLUE), N(GL_COLOR_INDEX),
    N(GL_DEPTH_COMPONENT), N(GL_RGB4), N(GL_RGB5), N(GL_RGB8), N(GL_RGBA4), N(GL_RGB5_A1),
    N(GL_RGBA8), N(GL_LUMINANCE8), N(GL_ALPHA8), N(GL_LUMINANCE8_ALPHA8), N(GL_INTENSITY8),
    N(GL_DUDV_ATI), N(GL_DU8DV8_ATI), N(GL_COMPRESSED_RGB_S3TC_DXT1_EXT),
    N(GL_COMPRESSED_RGBA_S3TC_DXT1_EXT), N(GL_COMPRESSED_RGBA_S3TC_DXT3_EXT),
    N(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT), N(GL_COMPRESSED_RGB_ARB), N(GL_COMPRESSED_RGBA_ARB),
    N(GL_UNSIGNED_BYTE), N(GL_BYTE), N(GL_UNSIGNED_SHORT), N(GL_SHORT), N(GL_UNSIGNED_INT),
    N(GL_INT), N(GL_FLOAT), N(GL_DOUBLE), N(GL_UNSIGNED_SHORT_5_6_5),
    N(GL_UNSIGNED_SHORT_4_4_4_4), N(GL_UNSIGNED_SHORT_5_5_5_1), N(GL_UNSIGNED_INT_8_8_8_8),
    N(GL_UNSIGNED_INT_8_8_8_8_REV), N(GL_UNSIGNED_BYTE_3_3_2),
    // strings, hints, errors, misc
    N(GL_VENDOR), N(GL_RENDERER), N(GL_VERSION), N(GL_EXTENSIONS),
    N(GL_PERSPECTIVE_CORRECTION_HINT), N(GL_FOG_HINT), N(GL_GENERATE_MIPMAP_HINT_SGIS),
    N(GL_TEXTURE_COMPRESSION_HINT_ARB), N(GL_FASTEST), N(GL_NICEST), N(GL_DONT_CARE),
    N(GL_INVALID_ENUM), N(GL_INVALID_VALUE), N(GL_INVALID_OPERATION), N(GL_STACK_OVERFLOW),
    N(GL_STACK_UNDERFLOW), N(GL_OUT_OF_MEMORY), N(GL_CURRENT_COLOR),
    N(GL_COMPRESSED_TEXTURE_FORMATS_ARB), N(GL_NUM_COMPRESSED_TEXTURE_FORMATS_ARB),
    N(GL_POSITION), N(GL_DIFFUSE), N(GL_AMBIENT), N(GL_SPECULAR), N(GL_EMISSION),
    N(GL_SHININESS), N(GL_AMBIENT_AND_DIFFUSE), N(GL_LIGHT_MODEL_AMBIENT),
    N(GL_FOG_MODE), N(GL_FOG_DENSITY), N(GL_FOG_START), N(GL_FOG_END), N(GL_FOG_COLOR),
    N(GL_EXP), N(GL_EXP2), N(GL_COMPILE), N(GL_COMPILE_AND_EXECUTE),
    N(GL_COLOR_BUFFER_BIT), N(GL_DEPTH_BUFFER_BIT), N(GL_STENCIL_BUFFER_BIT),
};
#undef N

// Linear search that returns null for an unknown value. 0 and 1 are answered before the table
// because many constants share them, so GL_NO_ERROR also comes out as "GL_ZERO". Modes and masks
// with such small or shared values have the wrappers Prim and Bits instead.
const char* find_enum(GLenum value)
{
    if (value == 0) return "GL_ZERO";
    if (value == 1) return "GL_ONE";
    for (const EnumName& e : ENUM_NAMES) {
        if (e.value == value) return e.name;
    }
    return nullptr;
}

// ---------------------------------------------------------------- formatting

struct E {  // an enum argument, written by name
    // GLenum is a plain unsigned integer type, the same as GLuint, so overloads cannot tell an
    // enum from an object name. Wrapping the value in E picks the put() that writes a name.
    GLenum v;
};
// Primitive modes run from 0 to 9 and would be written as "GL_ZERO", "GL_ONE" or bare hex by the
// general lookup, hence a type with its own name list.
struct Prim {  // a glBegin mode
    GLenum v;
};
// A mask may combine several bits, and a single bit can equal an unrelated enum:
// GL_COLOR_BUFFER_BIT and GL_LIGHT0 are both 0x4000. This type sends the value to the bit table
// instead of find_enum().
struct Bits {  // a glClear mask
    GLbitfield v;
};
// GLboolean is an unsigned char, which the general put() would write as 0 or 1.
struct Flag {  // a GLboolean, written GL_TRUE / GL_FALSE
    GLboolean v;
};
// Does not own the array. record() reads the n values during the call, so p must point to at least
// n readable elements, or be null, which is logged as NULL.
template <typename T>
struct V {  // a short array argument, written as {a, b, ...}
    const T* p;
    int n;
};

void put(std::string& out, E e) { out += enum_name(e.v); }
void put(std::string& out, Flag b) { out += b.v ? "GL_TRUE" : "GL_FALSE"; }

// The table is indexed by the mode itself, in the order of GL's values: mode 4 gives
// "GL_TRIANGLES" and 7 gives "GL_QUADS".
void put(std::string& out, Prim p)
{
    static const char* const NAMES[] = {"GL_POINTS", "GL_LINES", "GL_LINE_LOOP", "GL_LINE_STRIP",
                                        "GL_TRIANGLES", "GL_TRIANGLE_STRIP", "GL_TRIANGLE_FAN",
                                        "GL_QUADS", "GL_QUAD_STRIP", "GL_POLYGON"};
    // Anything past the ten known modes goes through enum_name(), so a wrong mode is still
    // readable in the log and cannot index beyond the table.
    if (p.v < 10) out += NAMES[p.v];
    else out += enum_name(p.v);
}

// Takes the known bits out one by one in table order, then writes what is left as hex. 0x4100
// gives "GL_COLOR_BUFFER_BIT|GL_DEPTH_BUFFER_BIT" and 0x4001 gives "GL_COLOR_BUFFER_BIT|0x1".
void put(std::string& out, Bits b)
{
    static const EnumName BITS[] = {{GL_COLOR_BUFFER_BIT, "GL_COLOR_BUFFER_BIT"},
                                    {GL_DEPTH_BUFFER_BIT, "GL_DEPTH_BUFFER_BIT"},
                                    {GL_STENCIL_BUFFER_BIT, "GL_STENCIL_BUFFER_BIT"},
                                    {GL_ACCUM_BUFFER_BIT, "GL_ACCUM_BUFFER_BIT"}};
    std::string s;
    GLbitfield rest = b.v;
    for (const EnumName& e : BITS) {
        if (rest & e.value) {
            if (!s.empty()) s += "|";
            s += e.name;
            rest &= ~e.value;
        }
    }
    // The second condition covers an empty mask, which is written as "0x0" rather than as nothing.
    if (rest != 0 || s.empty()) {
        char buf[16] = {};
        std::snprintf(buf, sizeof buf, "0x%X", rest);
        if (!s.empty()) s += "|";
        s += buf;
    }
    out += s;
}

void put_number(std::string& out, long long v) { out += std::to_string(v); }

// %g keeps six significant digits and drops trailing zeros: 1.0 is logged as "1" and 0.5 as "0.5".
// Expected log lines have to use this form, and values that differ only beyond the sixth digit
// look alike.
void put_float(std::string& out, double v)
{
    char buf[32] = {};
    std::snprintf(buf, sizeof buf, "%g", v);
    out += buf;
}

// Fallback for every argument type without an overload of its own. The overloads for E, Flag, Prim
// and Bits are not templates and V's is more specialised, so they win for their types.
template <typename T>
void put(std::string& out, T v)
{
    if constexpr (std::is_pointer_v<T>) {
        // Only null or not null is written. Real addresses would change from run to run and make
        // log lines impossible to compare.
        out += v == nullptr ? "NULL" : "ptr";
    } else if constexpr (std::is_floating_point_v<T>) {
        put_float(out, v);
    } else if constexpr (std::is_same_v<T, GLenum>) {
        // Plain unsigned arguments of extension fakes: names where the value is clearly
        // an enum, numbers otherwise (object names, counts).
        const char* name = v >= 0x200 ? find_enum(v) : nullptr;
        // With the 0x200 threshold, a texture name such as 2 stays "2", while 0x0DE1 is written as
        // "GL_TEXTURE_2D".
        if (name != nullptr) out += name;
        else put_number(out, static_cast<long long>(v));
    } else {
        put_number(out, static_cast<long long>(v));
    }
}

// Each element goes through put() again, so {1.0f, 0.5f} becomes "{1, 0.5}" by the same rules as
// single floats. A count of 0 gives "{}".
template <typename T>
void put(std::string& out, V<T> v)
{
    if (v.p == nullptr) {
        out += "NULL";
        return;
    }
    out += "{";
    for (int i = 0; i < v.n; ++i) {
        if (i > 0) out += ", ";
        put(out, v.p[i]);
    }
    out += "}";
}

// Ends the recursion of the template below, and also serves calls without arguments, which log as
// "glEnd()".
void put_args(std::string&) {}

template <typename A, typename... Rest>
void put_args(std::string& out, A a, Rest... rest)
{
    put(out, a);
    // The separator is added only while more arguments follow, so no comma is left at the end.
    if constexpr (sizeof...(rest) > 0) out += ", ";
    put_args(out, rest...);
}

// Writes one log line, such as "glVertex2i(1, 2)", and then triggers the error armed by
// fail_call() if the name matches. Fakes call this before doing their own work, so an armed error
// is set before any error the call raises itself and takes precedence over it.
template <typename... A>
void record(const char* name, A... args)
{
    std::string line = name;
    line += "(";
    put_args(line, args...);
    line += ")";
    S().log.push_back(std::move(line));
    if (!S().failing_call.empty() && S().failing_call == name) {
        // Disarmed before the error is raised, so only one call fails. An error that is already
        // pending still wins, because set_gl_error() keeps the older one.
        S().failing_call.clear();
        set_gl_error(S().failing_error);
    }
}

// An integer parameter that is an enum for some pnames and a number for others.
bool pname_takes_number(GLenum pname)
{
    // For these parameters 1 must be logged as "1". As an enum it would read "GL_ONE", and a
    // maximum level of 0 would read "GL_ZERO".
    switch (pname) {
    case GL_RGB_SCALE_ARB:
    case GL_ALPHA_SCALE:
    case GL_TEXTURE_BASE_LEVEL:
    case GL_TEXTURE_MAX_LEVEL:
    case GL_TEXTURE_MIN_LOD:
    case GL_TEXTURE_MAX_LOD:
    case GL_TEXTURE_MAX_ANISOTROPY_EXT:
    case GL_TEXTURE_LOD_BIAS_EXT:
    case GL_TEXTURE_PRIORITY:
        return true;
    default:
        return false;
    }
}

// Negative values are written as numbers even for enum parameters, since the cast to the unsigned
// GLenum would turn -1 into 0xFFFFFFFF.
std::string param_text(GLenum pname, GLint param)
{
    if (pname_takes_number(pname) || param < 0) return std::to_string(param);
    return enum_name(static_cast<GLenum>(param));
}

// ---------------------------------------------------------------- matrices

Mat multiply(const Mat& a, const Mat& b)
{
    // Result a * b with the element at (row, col) stored at index col * 4 + row. Building it in a
    // separate matrix lets a caller assign the result back to one of the operands, as
    // mult_current() does.
    Mat r{};
    for (int col = 0; col < 4; ++col) {
        for (int row = 0; row < 4; ++row) {
            // Summed in double, so an element is rounded to float once, when stored, and not after
            // every product.
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) sum += double(a[k * 4 + row]) * double(b[col * 4 + k]);
            r[col * 4 + row] = static_cast<float>(sum);
        }
    }
    return r;
}

// unit_index matters only for GL_TEXTURE and must be below MAX_UNITS; it is not checked. Any mode
// other than projection or texture selects the modelview stack.
Stack& stack_of(GLenum mode, int unit_index)
{
    if (mode == GL_PROJECTION) return S().projection;
    if (mode == GL_TEXTURE) return S().units[unit_index].texture_matrix;
    return S().modelview;
}

// The stack that matrix calls act on: chosen by glMatrixMode and, in texture mode, by the active
// unit as well.
Stack& current_stack() { return stack_of(S().matrix_mode, S().active_unit); }

// Multiplies on the right, as GL does, so the transformation issued last is applied to a vertex
// first. Swapping the operands would reverse the effect of every translate, rotate and scale
// sequence.
void mult_current(const Mat& m)
{
    Mat& top = current_stack().m.back();
    top = multiply(top, m);
}

// The axis need not have unit length. For 90 degrees about z, c is 0 and s is 1, so m[0] = 0, m[1]
// = 1 and m[4] = -1: the x axis turns onto the y axis.
Mat rotation(double angle_deg, double x, double y, double z)
{
    const double len = std::sqrt(x * x + y * y + z * z);
    // A zero axis has no direction, and dividing by its length would fill the matrix with NaN.
    // Identity leaves the current matrix as it was.
    if (len == 0.0) return IDENTITY;
    x /= len;
    y /= len;
    z /= len;
    const double a = angle_deg * M_PI / 180.0;
    const double c = std::cos(a), s = std::sin(a), t = 1.0 - c;
    // Column-major form of GL's rotation about (x, y, z).
    return {float(x * x * t + c),     float(y * x * t + z * s), float(z * x * t - y * s), 0,
            float(x * y * t - z * s), float(y * y * t + c),     float(z * y * t + x * s), 0,
            float(x * z * t + y * s), float(y * z * t - x * s), float(z * z * t + c),     0,
            0,                        0,                        0,                        1};
}

Mat translation(double x, double y, double z)
{
    // The offsets go into the fourth column, which is elements 12 to 14 in column-major order.
    Mat m = IDENTITY;
    m[12] = float(x);
    m[13] = float(y);
    m[14] = float(z);
    return m;
}

Mat scaling(double x, double y, double z)
{
    Mat m = IDENTITY;
    m[0] = float(x);
    m[5] = float(y);
    m[10] = float(z);
    return m;
}

// Maps the box to -1..1 on each axis. With l = 0 and r = 1024, m[0] is 2/1024 and m[12] is -1, so
// x = 0 lands on -1 and x = 1024 on 1. Opposite bounds must differ, because each difference is a
// divisor.
Mat ortho(double l, double r, double b, double t, double n, double f)
{
    Mat m = IDENTITY;
    m[0] = float(2.0 / (r - l));
    m[5] = float(2.0 / (t - b));
    m[10] = float(-2.0 / (f - n));
    m[12] = float(-(r + l) / (r - l));
    m[13] = float(-(t + b) / (t - b));
    m[14] = float(-(f + n) / (f - n));
    return m;
}

Mat frustum(double l, double r, double b, double t, double n, double f)
{
    // Starts from zeros and not from IDENTITY because m[15] has to be 0: w must come from -z
    // alone, through m[11].
    Mat m{};
    m[0] = float(2.0 * n / (r - l));
    m[5] = float(2.0 * n / (t - b));
    m[8] = float((r + l) / (r - l));
    m[9] = float((t + b) / (t - b));
    // With n = 1 and f = 3, m[10] is -2 and m[14] is -3. A point at z = -1 gives -1 over w = 1,
    // the near limit, and one at z = -3 gives 3 over w = 3, the far limit.
    m[10] = float(-(f + n) / (f - n));
    m[11] = -1.0f;
    m[14] = float(-2.0 * f * n / (f - n));
    return m;
}

// Takes 16 column-major values from float or double client memory. Doubles are narrowed here,
// since the emulated stacks hold floats.
template <typename T>
Mat to_mat(const T* p)
{
    Mat m{};
    for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(p[i]);
    return m;
}

// ---------------------------------------------------------------- textures and pixels

bool is_unit_cap(GLenum cap)
{
    // The single list that splits capabilities between Unit::enabled and State::enabled.
    // set_enabled() and is_enabled() both consult it, so a capability added here moves for writing
    // and reading together.
    switch (cap) {
    case GL_TEXTURE_1D:
    case GL_TEXTURE_2D:
    case GL_TEXTURE_3D:
    case GL_TEXTURE_CUBE_MAP_ARB:
    case GL_TEXTURE_GEN_S:
    case GL_TEXTURE_GEN_T:
    case GL_TEXTURE_GEN_R:
    case GL_TEXTURE_GEN_Q:
        return true;
    default:
        return false;
    }
}

// The object target an image target belongs to (cube faces belong to the cube map).
GLenum object_target(GLenum image_target)
{
    // The six face constants are consecutive, from positive X to negative Z, so a range test finds
    // them all.
    if (image_target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB &&
        image_target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z_ARB) {
        return GL_TEXTURE_CUBE_MAP_ARB;
    }
    return image_target;
}

// The object that an image or parameter call on the active unit acts on. It never returns null: an
// object that does not exist yet is created. The pointer stays good while others are added, since
// map nodes do not move.
TextureObject* bound_object(GLenum image_target)
{
    const GLenum target = object_target(image_target);
    auto b = unit().bound.find(target);
    const GLuint name = b == unit().bound.end() ? 0 : b->second;
    // Texture 0, the default texture, is kept as an object of its own too.
    TextureObject& t = S().textures[name];
    // An object reached here without a bind, such as the default texture, takes the target of its
    // first use.
    if (t.target == 0) t.target = target;
    return &t;
}

// Bytes per pixel in client memory: GL_RGBA with GL_UNSIGNED_BYTE is 4 and GL_RGB with GL_FLOAT is
// 12. An unknown format or type gives 0, which the callers treat as nothing to copy.
size_t pixel_bytes(GLenum format, GLenum type)
{
    size_t components = 0;
    switch (format) {
    case GL_RED: case GL_GREEN: case GL_BLUE: case GL_ALPHA: case GL_LUMINANCE:
    case GL_COLOR_INDEX: case GL_DEPTH_COMPONENT: case GL_INTENSITY:
        components = 1;
        break;
    case GL_LUMINANCE_ALPHA: case GL_DUDV_ATI:
        components = 2;
        break;
    case GL_RGB: case GL_BGR:
        components = 3;
        break;
    case GL_RGBA: case GL_BGRA:
        components = 4;
        break;
    default:
        return 0;
    }
    switch (type) {
    case GL_UNSIGNED_BYTE: case GL_BYTE:
        return components;
    case GL_UNSIGNED_SHORT: case GL_SHORT:
        return components * 2;
    case GL_UNSIGNED_INT: case GL_INT: case GL_FLOAT:
        return components * 4;
    // Packed types hold a whole pixel in one value, so the number of components no longer counts:
    // GL_RGB with GL_UNSIGNED_SHORT_5_6_5 is 2 bytes, not 6.
    case GL_UNSIGNED_BYTE_3_3_2:
        return 1;
    case GL_UNSIGNED_SHORT_5_6_5: case GL_UNSIGNED_SHORT_4_4_4_4: case GL_UNSIGNED_SHORT_5_5_5_1:
        return 2;
    case GL_UNSIGNED_INT_8_8_8_8: case GL_UNSIGNED_INT_8_8_8_8_REV:
        return 4;
    default:
        return 0;
    }
}

// Copies what GL would read from client memory, dropping the row padding that the
// unpack alignment and row length add.
std::vector<unsigned char> read_client_pixels(const void* pixels, GLsizei w, GLsizei h, GLsizei d,
                                              GLenum format, GLenum type)
{
    std::vector<unsigned char> out;
    const size_t bpp = pixel_bytes(format, type);
    // Null pixels are legal in GL and only reserve storage. They, unknown formats and empty sizes
    // all return no data, and the caller's had_data tells the null case apart.
    if (pixels == nullptr || bpp == 0 || w <= 0 || h <= 0 || d <= 0) return out;
    const GLint row_length = S().pixel_store[GL_UNPACK_ROW_LENGTH];
    // The lower bound of 1 keeps a stored alignment of 0 from becoming a division by zero in the
    // stride.
    const size_t align = static_cast<size_t>(std::max(1, S().pixel_store[GL_UNPACK_ALIGNMENT]));
    const size_t row = bpp * static_cast<size_t>(w);
    // A row length above 0 replaces the width as the distance between rows in client memory; the
    // copied part of each row is still w pixels.
    const size_t storedRow = bpp * static_cast<size_t>(row_length > 0 ? row_length : w);
    // Rounds up to the alignment. For w = 3, GL_RGB bytes and alignment 4, a row has 9 bytes and
    // the stride is (9 + 3) / 4 * 4 = 12. With a row length of 5 it would be 15 rounded up to 16.
    const size_t stride = (storedRow + align - 1) / align * align;
    const unsigned char* src = static_cast<const unsigned char*>(pixels);
    // Slices of a 3D image follow each other without a gap, so they can be read as one long run of
    // rows.
    const size_t rows = static_cast<size_t>(h) * static_cast<size_t>(d);
    out.resize(row * rows);
    // Copies only the row's own bytes, so padding after the last row is never read and the
    // caller's buffer need not contain it. Two rows of 9 bytes at stride 12 need 21 bytes and give
    // 18.
    for (size_t r = 0; r < rows; ++r) std::memcpy(&out[r * row], src + r * stride, row);
    return out;
}

// The common end of every upload: notes the texture and unit that were current, hashes the data,
// and files the result both in the texture object and in the upload log.
void keep_upload(Upload u, bool sub)
{
    // Resolved at upload time, so the entry still names the right texture after another one is
    // bound. Cube faces are looked up under the cube map target.
    u.texture = unit().bound.count(object_target(u.target)) ? unit().bound[object_target(u.target)] : 0;
    u.unit = S().active_unit;
    u.hash = hash_bytes(u.data.data(), u.data.size());
    TextureObject* t = bound_object(u.target);
    // A full image replaces the stored level. A partial one goes only to the upload log, so level
    // queries keep answering from the last full image. The copy into the map has to come before u
    // is moved into the log.
    if (!sub) t->levels[{u.target, u.level}] = u;
    S().uploads.push_back(std::move(u));
}

// Shared by the 1D, 2D and 3D uploads; the caller logs the call first and passes 1 for the
// dimensions it lacks. The recorded data has the row padding removed, so tests can compare it
// without regard to the unpack state.
void image(const char* function, GLenum target, GLint level, GLint internal_format, GLsizei w,
           GLsizei h, GLsizei d, GLint border, GLenum format, GLenum type, const void* pixels)
{
    Upload u;
    u.function = function;
    u.target = target;
    u.level = level;
    u.internal_format = internal_format;
    u.width = w;
    u.height = h;
    u.depth = d;
    u.border = border;
    u.format = format;
    u.type = type;
    // Kept separately because data is also empty for a format whose pixel size is unknown.
    u.had_data = pixels != nullptr;
    u.data = read_client_pixels(pixels, w, h, d, format, type);
    // Raises the error that a level beyond the configured limit would cause, which lets a test
    // lower set_max_texture_size() and watch the reaction. The upload is recorded all the same.
    if (w > S().max_texture_size || h > S().max_texture_size || w < 0 || h < 0 || level < 0) {
        set_gl_error(GL_INVALID_VALUE);
    }
    keep_upload(std::move(u), false);
}

// Like image(), but with offsets and without an internal format or border, which a partial update
// does not carry.
void sub_image(const char* function, GLenum target, GLint level, GLint x, GLint y, GLint z,
               GLsizei w, GLsizei h, GLsizei d, GLenum format, GLenum type, const void* pixels)
{
    Upload u;
    u.function = function;
    u.target = target;
    u.level = level;
    u.x = x;
    u.y = y;
    u.z = z;
    u.width = w;
    u.height = h;
    u.depth = d;
    u.format = format;
    u.type = type;
    u.had_data = pixels != nullptr;
    u.data = read_client_pixels(pixels, w, h, d, format, type);
    keep_upload(std::move(u), true);
}

// Sets no pixel format or type: glGetTexLevelParameteriv recognises a compressed level by its
// format being 0. The data is copied exactly as given, since row length and alignment are for
// uncompressed rows.
void compressed(const char* function, GLenum target, GLint level, GLenum internal_format,
                GLsizei w, GLsizei h, GLsizei d, GLint border, GLsizei size, const void* data,
                bool sub)
{
    Upload u;
    u.function = function;
    u.target = target;
    u.level = level;
    u.internal_format = static_cast<GLint>(internal_format);
    u.width = w;
    u.height = h;
    u.depth = d;
    u.border = border;
    u.image_size = size;
    u.had_data = data != nullptr;
    if (data != nullptr && size > 0) {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        u.data.assign(p, p + size);
    }
    keep_upload(std::move(u), sub);
}

// Returns null when the level was never given as a full image for the texture bound on the active
// unit. The pointer leads into that texture's own record, so it must not be kept past its
// deletion.
const Upload* level_of(GLenum target, GLint level)
{
    const TextureObject* t = bound_object(target);
    auto it = t->levels.find({target, level});
    return it == t->levels.end() ? nullptr : &it->second;
}

// GL's initial values for parameters that were never set. The minifying filter starts as a
// mipmapped one, so code that uploads a single level without choosing a filter can be caught by a
// test.
GLint default_tex_param(GLenum pname)
{
    switch (pname) {
    case GL_TEXTURE_MIN_FILTER: return GL_NEAREST_MIPMAP_LINEAR;
    case GL_TEXTURE_MAG_FILTER: return GL_LINEAR;
    case GL_TEXTURE_WRAP_S: case GL_TEXTURE_WRAP_T: case GL_TEXTURE_WRAP_R: return GL_REPEAT;
    case GL_TEXTURE_MAX_LEVEL: return 1000;
    case GL_TEXTURE_MAX_LOD: return 1000;
    case GL_TEXTURE_MIN_LOD: return -1000;
    case GL_TEXTURE_PRIORITY: return 1;
    default: return 0;
    }
}

// GL's initial combiner set-up: modulate, with the texture, the previous unit and the constant
// colour as sources 0, 1 and 2.
GLint default_tex_env(GLenum pname)
{
    switch (pname) {
    case GL_TEXTURE_ENV_MODE: case GL_COMBINE_RGB_ARB: case GL_COMBINE_ALPHA_ARB:
        return GL_MODULATE;
    case GL_SOURCE0_RGB_ARB: case GL_SOURCE0_ALPHA_ARB: return GL_TEXTURE;
    case GL_SOURCE1_RGB_ARB: case GL_SOURCE1_ALPHA_ARB: return GL_PREVIOUS_ARB;
    case GL_SOURCE2_RGB_ARB: case GL_SOURCE2_ALPHA_ARB: return GL_CONSTANT_ARB;
    case GL_OPERAND0_RGB_ARB: case GL_OPERAND1_RGB_ARB: return GL_SRC_COLOR;
    case GL_OPERAND2_RGB_ARB: case GL_OPERAND0_ALPHA_ARB: case GL_OPERAND1_ALPHA_ARB:
    case GL_OPERAND2_ALPHA_ARB:
        return GL_SRC_ALPHA;
    case GL_RGB_SCALE_ARB: case GL_ALPHA_SCALE: return 1;
    default: return 0;
    }
}

void set_enabled(GLenum cap, bool on)
{
    // Per-unit capabilities go to the active unit, so enabling GL_TEXTURE_2D on unit 1 leaves unit
    // 0 alone.
    std::set<GLenum>& caps = is_unit_cap(cap) ? unit().enabled : S().enabled;
    if (on) caps.insert(cap);
    else caps.erase(cap);
}

// Integer state for the glGet* family; matrices are handled by the caller.
bool integer_state(GLenum pname, GLint* out)
{
    // Returns true when it has filled *out. On false *out is untouched, and get_state() turns the
    // failure into GL_INVALID_ENUM.
    switch (pname) {
    case GL_MAX_TEXTURE_UNITS_ARB: *out = S().max_units; return true;
    case GL_MAX_TEXTURE_SIZE: *out = S().max_texture_size; return true;
    // Follows the configured 2D limit but never exceeds 2048: a limit of 16384 reports 2048, one
    // of 512 reports 512.
    case GL_MAX_3D_TEXTURE_SIZE: *out = std::min(S().max_texture_size, 2048); return true;
    case GL_MAX_ARRAY_TEXTURE_LAYERS: *out = S().max_array_layers; return true;
    case GL_ACTIVE_TEXTURE_ARB: *out = GLint(GL_TEXTURE0_ARB + S().active_unit); return true;
    case GL_MATRIX_MODE: *out = GLint(S().matrix_mode); return true;
    case GL_BLEND_SRC: *out = GLint(S().blend_src); return true;
    case GL_BLEND_DST: *out = GLint(S().blend_dst); return true;
    case GL_DEPTH_FUNC: *out = GLint(S().depth_func); return true;
    case GL_DEPTH_WRITEMASK: *out = S().depth_mask; return true;
    case GL_MODELVIEW_STACK_DEPTH: *out = GLint(S().modelview.m.size()); return true;
    case GL_PROJECTION_STACK_DEPTH: *out = GLint(S().projection.m.size()); return true;
    case GL_TEXTURE_STACK_DEPTH: *out = GLint(unit().texture_matrix.m.size()); return true;
    case GL_TEXTURE_BINDING_1D: *out = GLint(unit().bound[GL_TEXTURE_1D]); return true;
    case GL_TEXTURE_BINDING_2D: *out = GLint(unit().bound[GL_TEXTURE_2D]); return true;
    case GL_TEXTURE_BINDING_3D: *out = GLint(unit().bound[GL_TEXTURE_3D]); return true;
    case GL_TEXTURE_BINDING_CUBE_MAP_ARB: *out = GLint(unit().bound[GL_TEXTURE_CUBE_MAP_ARB]); return true;
    case GL_UNPACK_ALIGNMENT: case GL_PACK_ALIGNMENT: case GL_UNPACK_ROW_LENGTH:
    case GL_PACK_ROW_LENGTH: case GL_UNPACK_SKIP_ROWS: case GL_UNPACK_SKIP_PIXELS:
        *out = S().pixel_store[pname];
        return true;
    default:
        if (is_unit_cap(pname) || S().enabled.count(pname)) {
            *out = S().enabled.count(pname) || unit().enabled.count(pname);
            return true;
        }
        return false;
    }
}

// Fills n values of a glGet* call; returns false for state the fake does not know.
template <typename T>
void get_state(const char* function, GLenum pname, T* out)
{
    // The pointer is passed as const void*, so the log shows "ptr" or "NULL" whatever the value
    // type of the query.
    record(function, E{pname}, static_cast<const void*>(out));
    if (out == nullptr) return;
    const Mat* m = nullptr;
    if (pname == GL_MODELVIEW_MATRIX) m = &S().modelview.m.back();
    if (pname == GL_PROJECTION_MATRIX) m = &S().projection.m.back();
    if (pname == GL_TEXTURE_MATRIX) m = &unit().texture_matrix.m.back();
    if (m != nullptr) {
        // Queries in an integer type truncate towards zero here, so a matrix element of 0.9 reads
        // as 0 through glGetIntegerv.
        for (int i = 0; i < 16; ++i) out[i] = static_cast<T>((*m)[i]);
        return;
    }
    if (pname == GL_VIEWPORT) {
        for (int i = 0; i < 4; ++i) out[i] = static_cast<T>(S().viewport[i]);
        return;
    }
    if (pname == GL_COMPRESSED_TEXTURE_FORMATS_ARB) {
        // Writes as many values as are configured, so the caller has to ask for
        // GL_NUM_COMPRESSED_TEXTURE_FORMATS_ARB first and provide that much room. An empty list
        // writes nothing.
        for (size_t i = 0; i < S().compressed_formats.size(); ++i)
            out[i] = static_cast<T>(S().compressed_formats[i]);
        return;
    }
    GLint v = 0;
    if (pname == GL_NUM_COMPRESSED_TEXTURE_FORMATS_ARB) {
        v = GLint(S().compressed_formats.size());
    } else if (!integer_state(pname, &v)) {
        // An unknown name raises the error, and the caller's variable is still set, to 0, by the
        // line after this block.
        set_gl_error(GL_INVALID_ENUM);
    }
    out[0] = static_cast<T>(v);
}

// ---------------------------------------------------------------- extension fakes

// A recording fake for any entry point, from its pointer type alone.
template <typename F, typename Tag>
struct Recorder;

// Takes the function pointer type apart into its result and arguments, so one template yields a
// fake with the exact signature of any entry point. Tag makes each instantiation distinct: without
// it, entry points with equal signatures would share one function and one name in the log.
template <typename R, typename... A, typename Tag>
struct Recorder<R (*)(A...), Tag> {
    static R call(A... args)
    {
        record(Tag::text, args...);
        // A zero or null result, and nothing at all when R is void.
        return R();
    }
};

void ext_active_texture(GLenum texture)
{
    record("glActiveTextureARB", E{texture});
    const int index = static_cast<int>(texture) - static_cast<int>(GL_TEXTURE0_ARB);
    // Checked against the configured number of units, not MAX_UNITS. With the default of 4,
    // GL_TEXTURE3_ARB selects index 3, while GL_TEXTURE4_ARB raises GL_INVALID_ENUM and leaves the
    // active unit as it was.
    if (index < 0 || index >= S().max_units) {
        set_gl_error(GL_INVALID_ENUM);
        return;
    }
    S().active_unit = index;
}

void ext_client_active_texture(GLenum texture) { record("glClientActiveTextureARB", E{texture}); }

void ext_multi_tex_coord2f(GLenum t, GLfloat s, GLfloat u) { record("glMultiTexCoord2fARB", E{t}, s, u); }
// Given its own fake because the generic recorder would log the array as "ptr"; here the two
// coordinates themselves appear.
void ext_multi_tex_coord2fv(GLenum t, const GLfloat* v) { record("glMultiTexCoord2fvARB", E{t}, V<GLfloat>{v, 2}); }
void ext_multi_tex_coord3f(GLenum t, GLfloat s, GLfloat u, GLfloat r)
{
    record("glMultiTexCoord3fARB", E{t}, s, u, r);
}
void ext_multi_tex_coord3fv(GLenum t, const GLfloat* v) { record("glMultiTexCoord3fvARB", E{t}, V<GLfloat>{v, 3}); }

// The entry point's name is a template argument, so one body can serve several names although a
// plain function pointer carries no data of its own.
template <const char* Name>
void ext_tex_image3d(GLenum target, GLint level, GLint internal_format, GLsizei w, GLsizei h,
                     GLsizei d, GLint border, GLenum format, GLenum type, const void* pixels)
{
    record(Name, E{target}, level, E{GLenum(internal_format)}, w, h, d, border, E{format}, E{type},
           pixels);
    image(Name, target, level, internal_format, w, h, d, border, format, type, pixels);
}
// The EXT form takes the internal format as GLenum.
template <const char* Name>
void ext_tex_image3d_ext(GLenum target, GLint level, GLenum internal_format, GLsizei w, GLsizei h,
                         GLsizei d, GLint border, GLenum format, GLenum type, const void* pixels)
{
    ext_tex_image3d<Name>(target, level, GLint(internal_format), w, h, d, border, format, type, pixels);
}
// A named array, because a string literal cannot be a template argument.
constexpr char TEX_IMAGE_3D[] = "glTexImage3D";
void ext_tex_sub_image3d(GLenum target, GLint level, GLint x, GLint y, GLint z, GLsizei w, GLsizei h, GLsizei d,
                         GLenum format, GLenum type, const void* pixels)
{
    record("glTexSubImage3D", E{target}, level, x, y, z, w, h, d, E{format}, E{type}, pixels);
}
constexpr char TEX_IMAGE_3D_EXT[] = "glTexImage3DEXT";

void ext_compressed1d(GLenum target, GLint level, GLenum fmt, GLsizei w, GLint border, GLsizei size,
                      const void* data)
{
    record("glCompressedTexImage1DARB", E{target}, level, E{fmt}, w, border, size, data);
    // Height and depth are 1, so all three compressed forms share one record layout.
    compressed("glCompressedTexImage1DARB", target, level, fmt, w, 1, 1, border, size, data, false);
}
void ext_compressed2d(GLenum target, GLint level, GLenum fmt, GLsizei w, GLsizei h, GLint border,
                      GLsizei size, const void* data)
{
    record("glCompressedTexImage2DARB", E{target}, level, E{fmt}, w, h, border, size, data);
    compressed("glCompressedTexImage2DARB", target, level, fmt, w, h, 1, border, size, data, false);
}
void ext_compressed3d(GLenum target, GLint level, GLenum fmt, GLsizei w, GLsizei h, GLsizei d,
                      GLint border, GLsizei size, const void* data)
{
    record("glCompressedTexImage3DARB", E{target}, level, E{fmt}, w, h, d, border, size, data);
    compressed("glCompressedTexImage3DARB", target, level, fmt, w, h, d, border, size, data, false);
}
void ext_compressed_sub2d(GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h,
                          GLenum fmt, GLsizei size, const void* data)
{
    record("glCompressedTexSubImage2DARB", E{target}, level, x, y, w, h, E{fmt}, size, data);
    // The final true marks a partial update: it is kept in the upload log but does not replace the
    // stored level.
    compressed("glCompressedTexSubImage2DARB", target, level, fmt, w, h, 1, 0, size, data, true);
}

void ext_blend_func_separate(GLenum sc, GLenum dc, GLenum sa, GLenum da)
{
    record("glBlendFuncSeparateEXT", E{sc}, E{dc}, E{sa}, E{da});
    // blend_src and blend_dst hold the colour factors, the same fields that glBlendFunc sets. The
    // alpha pair is visible only in the log line.
    S().blend_src = sc;
    S().blend_dst = dc;
}
void ext_blend_equation(GLenum mode) { record("glBlendEquationEXT", E{mode}); }

// Answers with the configured window-system string, as GLX does.
const char* ext_wgl_get_extensions_string(HDC hdc)
{
    record("wglGetExtensionsStringARB", static_cast<const void*>(hdc));
    return S().has_glx_extensions ? S().glx_extensions.c_str() : nullptr;
}

// One common function pointer type for storing every fake in a map. A caller has to cast it back
// to the entry point's real type before calling it.
typedef void (*GLExtProc)();

// Turns a table entry into a type tag_<name> whose text is the entry point's name. Recorder reads
// it to know what to log.
#define FAKE_TAG(type, name) \
    struct tag_##name {      \
        static constexpr const char* text = #name; \
    };
#define FAKE_TAG_ROW(kind, flag, entries) entries(FAKE_TAG)
// Expands the extension table once to declare a tag for each entry. build_procs() expands the same
// table again, so an entry added there gets a fake without any change here.
GLEXT_TABLE(FAKE_TAG_ROW)
#undef FAKE_TAG_ROW
#undef FAKE_TAG

std::map<std::string, GLExtProc> build_procs()
{
    std::map<std::string, GLExtProc> procs;
// Every entry starts with a generic recorder. The assignments after the expansion overwrite some
// of them by name, so they must stay below it.
#define FAKE_PROC(type, name) \
    procs[#name] = reinterpret_cast<GLExtProc>(&Recorder<type, tag_##name>::call);
#define FAKE_PROC_ROW(kind, flag, entries) entries(FAKE_PROC)
    GLEXT_TABLE(FAKE_PROC_ROW)
#undef FAKE_PROC_ROW
#undef FAKE_PROC
    // The fakes that also move emulated state or keep uploads.
    procs["glActiveTextureARB"] = reinterpret_cast<GLExtProc>(&ext_active_texture);
    procs["glClientActiveTextureARB"] = reinterpret_cast<GLExtProc>(&ext_client_active_texture);
    procs["glMultiTexCoord2fARB"] = reinterpret_cast<GLExtProc>(&ext_multi_tex_coord2f);
    procs["glMultiTexCoord2fvARB"] = reinterpret_cast<GLExtProc>(&ext_multi_tex_coord2fv);
    procs["glMultiTexCoord3fARB"] = reinterpret_cast<GLExtProc>(&ext_multi_tex_coord3f);
    procs["glMultiTexCoord3fvARB"] = reinterpret_cast<GLExtProc>(&ext_multi_tex_coord3fv);
    procs["glTexImage3D"] = reinterpret_cast<GLExtProc>(&ext_tex_image3d<TEX_IMAGE_3D>);
    procs["glTexImage3DEXT"] = reinterpret_cast<GLExtProc>(&ext_tex_image3d_ext<TEX_IMAGE_3D_EXT>);
    procs["glTexSubImage3D"] = reinterpret_cast<GLExtProc>(&ext_tex_sub_image3d);
    procs["glCompressedTexImage1DARB"] = reinterpret_cast<GLExtProc>(&ext_compressed1d);
    procs["glCompressedTexImage2DARB"] = reinterpret_cast<GLExtProc>(&ext_compressed2d);
    procs["glCompressedTexImage3DARB"] = reinterpret_cast<GLExtProc>(&ext_compressed3d);
    procs["glCompressedTexSubImage2DARB"] = reinterpret_cast<GLExtProc>(&ext_compressed_sub2d);
    procs["glBlendFuncSeparateEXT"] = reinterpret_cast<GLExtProc>(&ext_blend_func_separate);
    procs["glBlendEquationEXT"] = reinterpret_cast<GLExtProc>(&ext_blend_equation);
    // Core names, as a loader hands them to code that takes every entry point from it.
    procs["glCompressedTexImage2D"] = reinterpret_cast<GLExtProc>(&ext_compressed2d);
    // The leading :: selects the global GL functions defined further down. Calls through a loaded
    // pointer and direct calls thus share one log and one state.
    procs["glGetString"] = reinterpret_cast<GLExtProc>(&::glGetString);
    procs["glGetIntegerv"] = reinterpret_cast<GLExtProc>(&::glGetIntegerv);
    procs["glGetError"] = reinterpret_cast<GLExtProc>(&::glGetError);
    procs["glGenTextures"] = reinterpret_cast<GLExtProc>(&::glGenTextures);
    procs["glDeleteTextures"] = reinterpret_cast<GLExtProc>(&::glDeleteTextures);
    procs["glBindTexture"] = reinterpret_cast<GLExtProc>(&::glBindTexture);
    procs["glTexImage2D"] = reinterpret_cast<GLExtProc>(&::glTexImage2D);
    procs["glPixelStorei"] = reinterpret_cast<GLExtProc>(&::glPixelStorei);
    procs["glTexParameteri"] = reinterpret_cast<GLExtProc>(&::glTexParameteri);
    procs["wglGetExtensionsStringARB"] = reinterpret_cast<GLExtProc>(&ext_wgl_get_extensions_string);
    return procs;
}

GLExtProc find_proc(const char* name)
{
    // Built once, on the first lookup. Names are hidden at lookup time instead of being removed
    // from the map, so hide_proc() works at any moment and reset() makes them available again.
    static const std::map<std::string, GLExtProc> procs = build_procs();
    if (name == nullptr || S().hidden_procs.count(name)) return nullptr;
    auto it = procs.find(name);
    return it == procs.end() ? nullptr : it->second;
}

// Only the address is used, as a non-null value for the display and the context. Nothing here
// reads through it.
char g_display_stand_in = 0;

}  // namespace

// ---------------------------------------------------------------- public helpers

void reset() { S() = State(); }
// Empties the two logs but keeps textures, matrices, configuration and any pending error, so a
// test can ignore the calls of its set-up phase.
void clear_log() { S().log.clear(); S().uploads.clear(); }
// Refers to the live log, which grows with every call and is emptied by clear_log(). Copy it to
// compare two moments.
const std::vector<std::string>& calls() { return S().log; }

std::vector<std::string> calls_named(const char* name)
{
    std::vector<std::string> out;
    const size_t n = std::strlen(name);
    for (const std::string& line : S().log) {
        // The bracket must follow the name directly; otherwise "glTexImage3D" would also match
        // lines of "glTexImage3DEXT".
        if (line.compare(0, n, name) == 0 && line.size() > n && line[n] == '(') out.push_back(line);
    }
    return out;
}

size_t count_named(const char* name) { return calls_named(name).size(); }

// Null and "" are different settings: null makes glGetString return null, "" returns an empty
// list. The same holds for the version and window-system strings below.
void set_extensions(const char* s)
{
    S().has_extensions = s != nullptr;
    S().extensions = s ? s : "";
}
void set_version(const char* s)
{
    S().has_version = s != nullptr;
    S().version = s ? s : "";
}
void set_glx_extensions(const char* s)
{
    S().has_glx_extensions = s != nullptr;
    S().glx_extensions = s ? s : "";
}
// Clamped to 1..MAX_UNITS, so 0 becomes 1 and 32 becomes 8. The upper bound keeps
// ext_active_texture() from accepting an index outside the units array.
void set_max_texture_units(int units) { S().max_units = std::max(1, std::min(units, MAX_UNITS)); }
void set_max_texture_size(int size) { S().max_texture_size = size; }
void set_max_array_layers(int layers) { S().max_array_layers = layers; }
void set_compressed_formats(const std::vector<GLint>& formats) { S().compressed_formats = formats; }
void set_current_context(bool current) { S().current = current; }
// Replaces whatever is pending, unlike set_gl_error(), so a test can also clear the error with
// GL_NO_ERROR.
void set_error(GLenum error) { S().error = error; }
// Arms a single failure: the next logged call of exactly this name raises the error and the
// setting is used up. The name must not be null, and a second call replaces the first setting.
void fail_call(const char* function, GLenum error)
{
    S().failing_call = function;
    S().failing_error = error;
}
void hide_proc(const char* name) { S().hidden_procs.insert(name); }
void* display() { return &g_display_stand_in; }

// The strings have to be set before init_extensions() runs, because the fake answers glGetString
// with what is configured at that moment. Resetting first lets one test load several
// configurations in turn.
void load_extensions(const char* gl_extensions, const char* version)
{
    set_extensions(gl_extensions);
    set_version(version);
    reset_extensions();
    GLDeviceContext dc;
    dc.display = display();
    init_extensions(dc);
}

const std::vector<Upload>& uploads() { return S().uploads; }

// Folds the bytes into 64 bits by xor and multiplication, so order matters and overflow simply
// wraps. Zero bytes return the starting value, which means all uploads without data share one
// hash; use had_data to tell them apart.
uint64_t hash_bytes(const void* data, size_t size)
{
    uint64_t h = 14695981039346656037ull;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

// A name counts only once it has been bound: glGenTextures alone creates no object, just as
// glIsTexture reports in real GL.
bool texture_exists(GLuint name) { return name != 0 && S().textures.count(name) != 0; }

size_t live_texture_count()
{
    // Takes off the default texture, which is in the map only if something touched it. With
    // textures 1 and 2 plus the default, that is 3 - 1 = 2.
    return S().textures.size() - S().textures.count(0);
}

// Looks up without creating anything, so a test can ask about a deleted or unknown name and simply
// gets GL's default.
GLint texture_parameter(GLuint name, GLenum pname)
{
    auto t = S().textures.find(name);
    if (t == S().textures.end()) return default_tex_param(pname);
    auto p = t->second.params.find(pname);
    return p == t->second.params.end() ? default_tex_param(pname) : p->second;
}

int active_unit() { return S().active_unit; }

// The unit index u is used directly and must be below MAX_UNITS. This and the other read helpers
// add nothing to the log.
GLuint bound_texture(GLenum target, int u)
{
    auto it = S().units[u].bound.find(target);
    return it == S().units[u].bound.end() ? 0 : it->second;
}

// For capabilities outside the per-unit list u has no effect.
bool is_enabled(GLenum cap, int u)
{
    if (is_unit_cap(cap)) return S().units[u].enabled.count(cap) != 0;
    return S().enabled.count(cap) != 0;
}

GLint tex_env(GLenum pname, int u)
{
    auto it = S().units[u].env.find(pname);
    return it == S().units[u].env.end() ? default_tex_env(pname) : it->second;
}

GLint tex_gen_mode(GLenum coord, int u)
{
    auto it = S().units[u].gen_mode.find(coord);
    return it == S().units[u].gen_mode.end() ? 0 : it->second;
}

// Returns a copy of the top matrix as 16 column-major floats, so it stays unchanged by later
// matrix calls.
std::vector<float> matrix(GLenum mode, int u)
{
    const Mat& m = stack_of(mode, u).m.back();
    return std::vector<float>(m.begin(), m.end());
}

// An untouched stack has depth 1, and a matching push and pop return to the same number.
int matrix_depth(GLenum mode, int u) { return static_cast<int>(stack_of(mode, u).m.size()); }
GLenum matrix_mode() { return S().matrix_mode; }
GLenum blend_src() { return S().blend_src; }
GLenum blend_dst() { return S().blend_dst; }
bool depth_mask() { return S().depth_mask != GL_FALSE; }
GLenum depth_func() { return S().depth_func; }

// Unlike find_enum(), this always yields text: an unknown value is written as at least four hex
// digits, for example 7 as "0x0007".
std::string enum_name(GLenum value)
{
    const char* name = find_enum(value);
    if (name != nullptr) return name;
    char buf[16] = {};
    std::snprintf(buf, sizeof buf, "0x%04X", value);
    return buf;
}

}  // namespace fakegl

// ================================================================ GL, GLU and GLX

using namespace fakegl;

// ---------------------------------------------------------------- textures

void glGenTextures(GLsizei n, GLuint* textures)
{
    record("glGenTextures", n, static_cast<const void*>(textures));
    // Only reserves names. The object appears when glBindTexture first uses the name, so
    // live_texture_count() does not count names that were generated but never bound.
    for (GLsizei i = 0; i < n && textures != nullptr; ++i) textures[i] = S().next_texture++;
}

void glDeleteTextures(GLsizei n, const GLuint* textures)
{
    record("glDeleteTextures", n, V<GLuint>{textures, n});
    for (GLsizei i = 0; i < n && textures != nullptr; ++i) {
        const GLuint name = textures[i];
        // GL ignores 0 in this list, and the default texture must survive. Erasing a name that has
        // no object is harmless.
        if (name == 0) continue;
        S().textures.erase(name);
        // GL unbinds a deleted texture from every unit.
        for (Unit& u : S().units) {
            for (auto& b : u.bound) {
                // The unit falls back to the default texture. A left-over binding would make
                // bound_object() bring the deleted texture back to life on the next access.
                if (b.second == name) b.second = 0;
            }
        }
    }
}

void glBindTexture(GLenum target, GLuint texture)
{
    record("glBindTexture", E{target}, texture);
    TextureObject& t = S().textures[texture];
    // A texture keeps the target of its first bind. Using it with another raises the error and
    // returns before the binding is touched.
    if (t.target != 0 && t.target != target) {
        set_gl_error(GL_INVALID_OPERATION);
        return;
    }
    t.target = target;
    unit().bound[target] = texture;
    // GL lets callers bind names they made up. Binding 50 moves the counter to 51, so
    // glGenTextures cannot hand out 50 as new.
    if (texture >= S().next_texture) S().next_texture = texture + 1;
}

GLboolean glIsTexture(GLuint texture)
{
    record("glIsTexture", texture);
    return texture_exists(texture) ? GL_TRUE : GL_FALSE;
}

void glTexImage1D(GLenum target, GLint level, GLint internalformat, GLsizei width, GLint border,
                  GLenum format, GLenum type, const GLvoid* pixels)
{
    record("glTexImage1D", E{target}, level, E{GLenum(internalformat)}, width, border, E{format},
           E{type}, pixels);
    image("glTexImage1D", target, level, internalformat, width, 1, 1, border, format, type, pixels);
}

void glTexImage2D(GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height,
                  GLint border, GLenum format, GLenum type, const GLvoid* pixels)
{
    record("glTexImage2D", E{target}, level, E{GLenum(internalformat)}, width, height, border,
           E{format}, E{type}, pixels);
    image("glTexImage2D", target, level, internalformat, width, height, 1, border, format, type,
          pixels);
}

void glTexSubImage1D(GLenum target, GLint level, GLint xoffset, GLsizei width, GLenum format,
                     GLenum type, const GLvoid* pixels)
{
    record("glTexSubImage1D", E{target}, level, xoffset, width, E{format}, E{type}, pixels);
    sub_image("glTexSubImage1D", target, level, xoffset, 0, 0, width, 1, 1, format, type, pixels);
}

void glTexSubImage2D(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width,
                     GLsizei height, GLenum format, GLenum type, const GLvoid* pixels)
{
    record("glTexSubImage2D", E{target}, level, xoffset, yoffset, width, height, E{format}, E{type},
           pixels);
    sub_image("glTexSubImage2D", target, level, xoffset, yoffset, 0, width, height, 1, format, type,
              pixels);
}

void glCopyTexImage2D(GLenum target, GLint level, GLenum internalformat, GLint x, GLint y,
                      GLsizei width, GLsizei height, GLint border)
{
    record("glCopyTexImage2D", E{target}, level, E{internalformat}, x, y, width, height, border);
}

void glCopyTexSubImage2D(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint x, GLint y,
                         GLsizei width, GLsizei height)
{
    record("glCopyTexSubImage2D", E{target}, level, xoffset, yoffset, x, y, width, height);
}

void glTexParameteri(GLenum target, GLenum pname, GLint param)
{
    // Put together by hand because the text of param depends on pname: a maximum level of 3 is
    // written "3", while GL_LINEAR is written by name.
    S().log.push_back("glTexParameteri(" + enum_name(target) + ", " + enum_name(pname) + ", " +
                      param_text(pname, param) + ")");
    bound_object(target)->params[pname] = param;
}

void glTexParameterf(GLenum target, GLenum pname, GLfloat param)
{
    record("glTexParameterf", E{target}, E{pname}, param);
    // Stored as an integer, cut towards zero, so 2.5 reads back as 2. The log line keeps the full
    // value.
    bound_object(target)->params[pname] = static_cast<GLint>(param);
}

void glTexParameteriv(GLenum target, GLenum pname, const GLint* params)
{
    // Only the border colour has four values. Printing four for any other parameter would read
    // past the caller's single value.
    record("glTexParameteriv", E{target}, E{pname}, V<GLint>{params, pname == GL_TEXTURE_BORDER_COLOR ? 4 : 1});
    if (params != nullptr) bound_object(target)->params[pname] = params[0];
}

void glTexParameterfv(GLenum target, GLenum pname, const GLfloat* params)
{
    record("glTexParameterfv", E{target}, E{pname}, V<GLfloat>{params, pname == GL_TEXTURE_BORDER_COLOR ? 4 : 1});
    if (params != nullptr) bound_object(target)->params[pname] = static_cast<GLint>(params[0]);
}

void glGetTexParameteriv(GLenum target, GLenum pname, GLint* params)
{
    record("glGetTexParameteriv", E{target}, E{pname}, static_cast<const void*>(params));
    if (params == nullptr) return;
    const TextureObject* t = bound_object(target);
    auto p = t->params.find(pname);
    *params = p == t->params.end() ? default_tex_param(pname) : p->second;
}

void glGetTexParameterfv(GLenum target, GLenum pname, GLfloat* params)
{
    GLint v = 0;
    // Goes through the integer version, so the log shows glGetTexParameteriv, with a pointer that
    // is never null because it is the local v.
    glGetTexParameteriv(target, pname, &v);
    if (params != nullptr) *params = static_cast<GLfloat>(v);
}

void glGetTexLevelParameteriv(GLenum target, GLint level, GLenum pname, GLint* params)
{
    record("glGetTexLevelParameteriv", E{target}, level, E{pname}, static_cast<const void*>(params));
    if (params == nullptr) return;
    const Upload* u = level_of(target, level);
    GLint v = 0;
    if (u != nullptr) {
        // Uncompressed uploads always carry their pixel format, so a format of 0 marks the ones
        // made by compressed().
        const bool is_compressed = u->format == 0;
        switch (pname) {
        case GL_TEXTURE_WIDTH: v = u->width; break;
        case GL_TEXTURE_HEIGHT: v = u->height; break;
        case GL_TEXTURE_DEPTH: v = u->depth; break;
        case GL_TEXTURE_BORDER: v = u->border; break;
        case GL_TEXTURE_INTERNAL_FORMAT: v = u->internal_format; break;
        case GL_TEXTURE_COMPRESSED_ARB: v = is_compressed ? GL_TRUE : GL_FALSE; break;
        case GL_TEXTURE_COMPRESSED_IMAGE_SIZE_ARB: v = is_compressed ? u->image_size : 0; break;
        default: v = 0; break;
        }
    } else if (pname == GL_TEXTURE_INTERNAL_FORMAT) {
        // The sizes of such a level read as 0, which is how a caller finds the end of a mipmap
        // chain.
        v = 1;  // GL's answer for a level never specified
    }
    *params = v;
}

void glGetTexLevelParameterfv(GLenum target, GLint level, GLenum pname, GLfloat* params)
{
    GLint v = 0;
    glGetTexLevelParameteriv(target, level, pname, &v);
    if (params != nullptr) *params = static_cast<GLfloat>(v);
}

void glGetTexImage(GLenum target, GLint level, GLenum format, GLenum type, GLvoid* pixels)
{
    record("glGetTexImage", E{target}, level, E{format}, E{type}, static_cast<const void*>(pixels));
    const Upload* u = level_of(target, level);
    if (u == nullptr || pixels == nullptr) return;
    // Only the stored format reads back as stored; anything else reads as zeros.
    const size_t bpp = pixel_bytes(format, type);
    const size_t align = static_cast<size_t>(std::max(1, S().pixel_store[GL_PACK_ALIGNMENT]));
    const size_t row = bpp * static_cast<size_t>(u->width);
    const size_t stride = (row + align - 1) / align * align;
    const size_t rows = static_cast<size_t>(u->height) * static_cast<size_t>(u->depth);
    // The size test matters for a level made from null pixels: its format matches but there are no
    // bytes to copy, so it has to read as zeros.
    const bool same = u->format == format && u->type == type && u->data.size() == row * rows;
    unsigned char* dst = static_cast<unsigned char*>(pixels);
    for (size_t r = 0; r < rows; ++r) {
        if (same) std::memcpy(dst + r * stride, &u->data[r * row], row);
        else std::memset(dst + r * stride, 0, row);
    }
}

void glPrioritizeTextures(GLsizei n, const GLuint* textures, const GLclampf* priorities)
{
    record("glPrioritizeTextures", n, V<GLuint>{textures, n}, V<GLfloat>{priorities, n});
}

// ---------------------------------------------------------------- texture environment

void glTexEnvi(GLenum target, GLenum pname, GLint param)
{
    S().log.push_back("glTexEnvi(" + enum_name(target) + ", " + enum_name(pname) + ", " +
                      param_text(pname, param) + ")");
    // Other targets, such as GL_TEXTURE_FILTER_CONTROL_EXT, are only logged. Storing them would
    // mix their parameters with those of the texture environment.
    if (target == GL_TEXTURE_ENV) unit().env[pname] = param;
}

void glTexEnvf(GLenum target, GLenum pname, GLfloat param)
{
    std::string line = "glTexEnvf(" + enum_name(target) + ", " + enum_name(pname) + ", ";
    // The float may carry an enum: 8448.0 is GL_MODULATE. Enum values of this size are exact in a
    // float, so the cast gives back the right name.
    if (pname_takes_number(pname)) put_float(line, param);
    else line += enum_name(static_cast<GLenum>(param));
    S().log.push_back(line + ")");
    if (target == GL_TEXTURE_ENV) unit().env[pname] = static_cast<GLint>(param);
}

void glTexEnviv(GLenum target, GLenum pname, const GLint* params)
{
    record("glTexEnviv", E{target}, E{pname}, V<GLint>{params, pname == GL_TEXTURE_ENV_COLOR ? 4 : 1});
    if (params != nullptr && target == GL_TEXTURE_ENV && pname != GL_TEXTURE_ENV_COLOR) {
        unit().env[pname] = params[0];
    }
}

void glTexEnvfv(GLenum target, GLenum pname, const GLfloat* params)
{
    record("glTexEnvfv", E{target}, E{pname}, V<GLfloat>{params, pname == GL_TEXTURE_ENV_COLOR ? 4 : 1});
    if (params == nullptr || target != GL_TEXTURE_ENV) return;
    if (pname == GL_TEXTURE_ENV_COLOR) {
        // Kept as floats in a field of its own, because env holds a single integer per parameter.
        for (int i = 0; i < 4; ++i) unit().env_color[i] = params[i];
    } else {
        unit().env[pname] = static_cast<GLint>(params[0]);
    }
}

void glGetTexEnviv(GLenum target, GLenum pname, GLint* params)
{
    record("glGetTexEnviv", E{target}, E{pname}, static_cast<const void*>(params));
    if (params == nullptr) return;
    if (pname == GL_TEXTURE_ENV_COLOR) {
        // GL maps a colour of 1.0 to the largest integer when it is read as integers, so 1.0
        // becomes 2147483647 and 0 stays 0. The components have to lie within -1..1 to fit.
        for (int i = 0; i < 4; ++i) params[i] = static_cast<GLint>(unit().env_color[i] * 2147483647.0);
        return;
    }
    *params = tex_env(pname, S().active_unit);
}

void glGetTexEnvfv(GLenum target, GLenum pname, GLfloat* params)
{
    record("glGetTexEnvfv", E{target}, E{pname}, static_cast<const void*>(params));
    if (params == nullptr) return;
    if (pname == GL_TEXTURE_ENV_COLOR) {
        for (int i = 0; i < 4; ++i) params[i] = unit().env_color[i];
        return;
    }
    *params = static_cast<GLfloat>(tex_env(pname, S().active_unit));
}

// ---------------------------------------------------------------- texture coordinate generation

void glTexGeni(GLenum coord, GLenum pname, GLint param)
{
    record("glTexGeni", E{coord}, E{pname}, E{GLenum(param)});
    if (pname == GL_TEXTURE_GEN_MODE) unit().gen_mode[coord] = param;
}

void glTexGenf(GLenum coord, GLenum pname, GLfloat param)
{
    record("glTexGenf", E{coord}, E{pname}, E{GLenum(param)});
    if (pname == GL_TEXTURE_GEN_MODE) unit().gen_mode[coord] = static_cast<GLint>(param);
}

void glTexGend(GLenum coord, GLenum pname, GLdouble param)
{
    record("glTexGend", E{coord}, E{pname}, E{GLenum(param)});
    if (pname == GL_TEXTURE_GEN_MODE) unit().gen_mode[coord] = static_cast<GLint>(param);
}

// Shared by the three array forms. The mode has a single value and a plane has four, so the name
// is tested first; treating a mode as a plane would read past the caller's array.
template <typename T>
void tex_gen_vector(const char* function, GLenum coord, GLenum pname, const T* params)
{
    if (pname == GL_TEXTURE_GEN_MODE) {
        record(function, E{coord}, E{pname}, V<T>{params, 1});
        if (params != nullptr) unit().gen_mode[coord] = static_cast<GLint>(params[0]);
        return;
    }
    record(function, E{coord}, E{pname}, V<T>{params, 4});
    if (params == nullptr) return;
    std::array<double, 4> plane{};
    for (int i = 0; i < 4; ++i) plane[i] = static_cast<double>(params[i]);
    unit().gen_plane[{coord, pname}] = plane;
}

void glTexGeniv(GLenum coord, GLenum pname, const GLint* params) { tex_gen_vector("glTexGeniv", coord, pname, params); }
void glTexGenfv(GLenum coord, GLenum pname, const GLfloat* params) { tex_gen_vector("glTexGenfv", coord, pname, params); }
void glTexGendv(GLenum coord, GLenum pname, const GLdouble* params) { tex_gen_vector("glTexGendv", coord, pname, params); }

void glGetTexGeniv(GLenum coord, GLenum pname, GLint* params)
{
    record("glGetTexGeniv", E{coord}, E{pname}, static_cast<const void*>(params));
    if (params == nullptr) return;
    if (pname == GL_TEXTURE_GEN_MODE) {
        *params = tex_gen_mode(coord, S().active_unit);
        return;
    }
    // A plane that was never set is added as zeros by operator[] and reads as such.
    const std::array<double, 4>& p = unit().gen_plane[{coord, pname}];
    for (int i = 0; i < 4; ++i) params[i] = static_cast<GLint>(p[i]);
}

void glGetTexGenfv(GLenum coord, GLenum pname, GLfloat* params)
{
    record("glGetTexGenfv", E{coord}, E{pname}, static_cast<const void*>(params));
    if (params == nullptr) return;
    if (pname == GL_TEXTURE_GEN_MODE) {
        *params = static_cast<GLfloat>(tex_gen_mode(coord, S().active_unit));
        return;
    }
    const std::array<double, 4>& p = unit().gen_plane[{coord, pname}];
    for (int i = 0; i < 4; ++i) params[i] = static_cast<GLfloat>(p[i]);
}

// ---------------------------------------------------------------- matrices

void glMatrixMode(GLenum mode)
{
    record("glMatrixMode", E{mode});
    // Must be rejected before it is stored: stack_of() would take an unknown mode for the
    // modelview stack.
    if (mode != GL_MODELVIEW && mode != GL_PROJECTION && mode != GL_TEXTURE) {
        set_gl_error(GL_INVALID_ENUM);
        return;
    }
    S().matrix_mode = mode;
}

void glLoadIdentity()
{
    record("glLoadIdentity");
    // Replaces only the top matrix; those saved below it are untouched.
    current_stack().m.back() = IDENTITY;
}

void glLoadMatrixf(const GLfloat* m)
{
    record("glLoadMatrixf", V<GLfloat>{m, 16});
    if (m != nullptr) current_stack().m.back() = to_mat(m);
}

void glLoadMatrixd(const GLdouble* m)
{
    record("glLoadMatrixd", V<GLdouble>{m, 16});
    if (m != nullptr) current_stack().m.back() = to_mat(m);
}

void glMultMatrixf(const GLfloat* m)
{
    record("glMultMatrixf", V<GLfloat>{m, 16});
    if (m != nullptr) mult_current(to_mat(m));
}

void glMultMatrixd(const GLdouble* m)
{
    record("glMultMatrixd", V<GLdouble>{m, 16});
    if (m != nullptr) mult_current(to_mat(m));
}

void glTranslatef(GLfloat x, GLfloat y, GLfloat z)
{
    record("glTranslatef", x, y, z);
    mult_current(translation(x, y, z));
}

void glTranslated(GLdouble x, GLdouble y, GLdouble z)
{
    record("glTranslated", x, y, z);
    mult_current(translation(x, y, z));
}

void glRotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z)
{
    record("glRotatef", angle, x, y, z);
    mult_current(rotation(angle, x, y, z));
}

void glRotated(GLdouble angle, GLdouble x, GLdouble y, GLdouble z)
{
    record("glRotated", angle, x, y, z);
    mult_current(rotation(angle, x, y, z));
}

void glScalef(GLfloat x, GLfloat y, GLfloat z)
{
    record("glScalef", x, y, z);
    mult_current(scaling(x, y, z));
}

void glScaled(GLdouble x, GLdouble y, GLdouble z)
{
    record("glScaled", x, y, z);
    mult_current(scaling(x, y, z));
}

void glPushMatrix()
{
    record("glPushMatrix");
    Stack& s = current_stack();
    // With the limit of 32, the 31st push succeeds and the 32nd raises the error, since the stack
    // starts with one matrix. A failed push changes nothing.
    if (s.m.size() >= s.max_depth) {
        set_gl_error(GL_STACK_OVERFLOW);
        return;
    }
    // The new top is a copy, so a following multiplication changes it alone. push_back of an
    // element of the same vector is valid even when the storage grows.
    s.m.push_back(s.m.back());
}

void glPopMatrix()
{
    record("glPopMatrix");
    Stack& s = current_stack();
    // Refusing the last pop is what keeps every later m.back() valid.
    if (s.m.size() <= 1) {
        set_gl_error(GL_STACK_UNDERFLOW);
        return;
    }
    s.m.pop_back();
}

void glOrtho(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f)
{
    record("glOrtho", l, r, b, t, n, f);
    mult_current(ortho(l, r, b, t, n, f));
}

void glFrustum(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f)
{
    record("glFrustum", l, r, b, t, n, f);
    mult_current(frustum(l, r, b, t, n, f));
}

void glViewport(GLint x, GLint y, GLsizei width, GLsizei height)
{
    record("glViewport", x, y, width, height);
    S().viewport = {x, y, width, height};
}

void glDepthRange(GLclampd n, GLclampd f) { record("glDepthRange", n, f); }

// ---------------------------------------------------------------- immediate mode

void glBegin(GLenum mode)
{
    record("glBegin", Prim{mode});
    // A nested glBegin raises the error and stays inside the block, so a single glEnd closes it
    // again.
    if (S().in_begin) set_gl_error(GL_INVALID_OPERATION);
    S().in_begin = true;
}

void glEnd()
{
    record("glEnd");
    if (!S().in_begin) set_gl_error(GL_INVALID_OPERATION);
    S().in_begin = false;
}

void glVertex2f(GLfloat x, GLfloat y) { record("glVertex2f", x, y); }
void glVertex2i(GLint x, GLint y) { record("glVertex2i", x, y); }
void glVertex2fv(const GLfloat* v) { record("glVertex2fv", V<GLfloat>{v, 2}); }
void glVertex3f(GLfloat x, GLfloat y, GLfloat z) { record("glVertex3f", x, y, z); }
void glVertex3fv(const GLfloat* v) { record("glVertex3fv", V<GLfloat>{v, 3}); }
void glVertex3d(GLdouble x, GLdouble y, GLdouble z) { record("glVertex3d", x, y, z); }
void glVertex4f(GLfloat x, GLfloat y, GLfloat z, GLfloat w) { record("glVertex4f", x, y, z, w); }
void glTexCoord1f(GLfloat s) { record("glTexCoord1f", s); }
void glTexCoord2f(GLfloat s, GLfloat t) { record("glTexCoord2f", s, t); }
void glTexCoord2fv(const GLfloat* v) { record("glTexCoord2fv", V<GLfloat>{v, 2}); }
void glTexCoord2i(GLint s, GLint t) { record("glTexCoord2i", s, t); }
void glTexCoord3f(GLfloat s, GLfloat t, GLfloat r) { record("glTexCoord3f", s, t, r); }
void glTexCoord3fv(const GLfloat* v) { record("glTexCoord3fv", V<GLfloat>{v, 3}); }
void glTexCoord4f(GLfloat s, GLfloat t, GLfloat r, GLfloat q) { record("glTexCoord4f", s, t, r, q); }
void glTexCoord4fv(const GLfloat* v) { record("glTexCoord4fv", V<GLfloat>{v, 4}); }
void glColor3f(GLfloat r, GLfloat g, GLfloat b) { record("glColor3f", r, g, b); }
void glColor3fv(const GLfloat* v) { record("glColor3fv", V<GLfloat>{v, 3}); }
void glColor4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a) { record("glColor4f", r, g, b, a); }
void glColor4fv(const GLfloat* v) { record("glColor4fv", V<GLfloat>{v, 4}); }
void glColor3ub(GLubyte r, GLubyte g, GLubyte b) { record("glColor3ub", r, g, b); }
void glColor4ub(GLubyte r, GLubyte g, GLubyte b, GLubyte a) { record("glColor4ub", r, g, b, a); }
void glColor4ubv(const GLubyte* v) { record("glColor4ubv", V<GLubyte>{v, 4}); }
void glNormal3f(GLfloat x, GLfloat y, GLfloat z) { record("glNormal3f", x, y, z); }
void glNormal3fv(const GLfloat* v) { record("glNormal3fv", V<GLfloat>{v, 3}); }
void glRasterPos2f(GLfloat x, GLfloat y) { record("glRasterPos2f", x, y); }
void glRasterPos2i(GLint x, GLint y) { record("glRasterPos2i", x, y); }

// ---------------------------------------------------------------- vertex arrays and lists

void glEnableClientState(GLenum array) { record("glEnableClientState", E{array}); }
void glDisableClientState(GLenum array) { record("glDisableClientState", E{array}); }
void glVertexPointer(GLint size, GLenum type, GLsizei stride, const GLvoid* ptr)
{
    record("glVertexPointer", size, E{type}, stride, ptr);
}
void glTexCoordPointer(GLint size, GLenum type, GLsizei stride, const GLvoid* ptr)
{
    record("glTexCoordPointer", size, E{type}, stride, ptr);
}
void glColorPointer(GLint size, GLenum type, GLsizei stride, const GLvoid* ptr)
{
    record("glColorPointer", size, E{type}, stride, ptr);
}
void glNormalPointer(GLenum type, GLsizei stride, const GLvoid* ptr) { record("glNormalPointer", E{type}, stride, ptr); }
void glDrawArrays(GLenum mode, GLint first, GLsizei count) { record("glDrawArrays", Prim{mode}, first, count); }
void glDrawElements(GLenum mode, GLsizei count, GLenum type, const GLvoid* indices)
{
    record("glDrawElements", Prim{mode}, count, E{type}, indices);
}
GLuint glGenLists(GLsizei range)
{
    record("glGenLists", range);
    // Not part of State, so reset() does not restart it and tests should not count on a fixed
    // first list number. A range of 3 returns 1 at first, and the next call returns 4.
    static GLuint next = 1;
    const GLuint first = next;
    next += static_cast<GLuint>(range);
    return first;
}
void glNewList(GLuint list, GLenum mode) { record("glNewList", list, E{mode}); }
void glEndList() { record("glEndList"); }
void glCallList(GLuint list) { record("glCallList", list); }
void glDeleteLists(GLuint list, GLsizei range) { record("glDeleteLists", list, range); }

// ---------------------------------------------------------------- fixed state

void glEnable(GLenum cap)
{
    record("glEnable", E{cap});
    set_enabled(cap, true);
}

void glDisable(GLenum cap)
{
    record("glDisable", E{cap});
    set_enabled(cap, false);
}

GLboolean glIsEnabled(GLenum cap)
{
    record("glIsEnabled", E{cap});
    // Asks the helper for the active unit, so texture capabilities answer for that unit and the
    // others globally.
    return is_enabled(cap, S().active_unit) ? GL_TRUE : GL_FALSE;
}

void glBlendFunc(GLenum sfactor, GLenum dfactor)
{
    record("glBlendFunc", E{sfactor}, E{dfactor});
    S().blend_src = sfactor;
    S().blend_dst = dfactor;
}

void glDepthFunc(GLenum func)
{
    record("glDepthFunc", E{func});
    S().depth_func = func;
}

void glDepthMask(GLboolean flag)
{
    record("glDepthMask", Flag{flag});
    S().depth_mask = flag;
}

void glColorMask(GLboolean r, GLboolean g, GLboolean b, GLboolean a)
{
    record("glColorMask", Flag{r}, Flag{g}, Flag{b}, Flag{a});
}

void glAlphaFunc(GLenum func, GLclampf ref) { record("glAlphaFunc", E{func}, ref); }
void glCullFace(GLenum mode) { record("glCullFace", E{mode}); }
void glFrontFace(GLenum mode) { record("glFrontFace", E{mode}); }
void glPolygonMode(GLenum face, GLenum mode) { record("glPolygonMode", E{face}, E{mode}); }
void glPolygonOffset(GLfloat factor, GLfloat units) { record("glPolygonOffset", factor, units); }
void glShadeModel(GLenum mode) { record("glShadeModel", E{mode}); }
void glClear(GLbitfield mask) { record("glClear", Bits{mask}); }
void glClearColor(GLclampf r, GLclampf g, GLclampf b, GLclampf a) { record("glClearColor", r, g, b, a); }
void glClearDepth(GLclampd depth) { record("glClearDepth", depth); }
void glClearStencil(GLint s) { record("glClearStencil", s); }
void glStencilFunc(GLenum func, GLint ref, GLuint mask) { record("glStencilFunc", E{func}, ref, mask); }
void glStencilOp(GLenum fail, GLenum zfail, GLenum zpass) { record("glStencilOp", E{fail}, E{zfail}, E{zpass}); }
void glStencilMask(GLuint mask) { record("glStencilMask", mask); }
void glScissor(GLint x, GLint y, GLsizei w, GLsizei h) { record("glScissor", x, y, w, h); }
void glHint(GLenum target, GLenum mode) { record("glHint", E{target}, E{mode}); }
void glLineWidth(GLfloat width) { record("glLineWidth", width); }
void glPointSize(GLfloat size) { record("glPointSize", size); }
void glFinish() { record("glFinish"); }
void glFlush() { record("glFlush"); }
void glDrawBuffer(GLenum mode) { record("glDrawBuffer", E{mode}); }
void glReadBuffer(GLenum mode) { record("glReadBuffer", E{mode}); }
void glPushAttrib(GLbitfield mask) { record("glPushAttrib", mask); }
void glPopAttrib() { record("glPopAttrib"); }
void glLightf(GLenum light, GLenum pname, GLfloat param) { record("glLightf", E{light}, E{pname}, param); }
void glLighti(GLenum light, GLenum pname, GLint param) { record("glLighti", E{light}, E{pname}, param); }
void glLightfv(GLenum light, GLenum pname, const GLfloat* params)
{
    record("glLightfv", E{light}, E{pname}, V<GLfloat>{params, 4});
}
void glLightModeli(GLenum pname, GLint param) { record("glLightModeli", E{pname}, param); }
void glLightModelfv(GLenum pname, const GLfloat* params) { record("glLightModelfv", E{pname}, V<GLfloat>{params, 4}); }
void glMaterialf(GLenum face, GLenum pname, GLfloat param) { record("glMaterialf", E{face}, E{pname}, param); }
void glMaterialfv(GLenum face, GLenum pname, const GLfloat* params)
{
    record("glMaterialfv", E{face}, E{pname}, V<GLfloat>{params, 4});
}
void glColorMaterial(GLenum face, GLenum mode) { record("glColorMaterial", E{face}, E{mode}); }
void glFogi(GLenum pname, GLint param) { record("glFogi", E{pname}, param); }
void glFogf(GLenum pname, GLfloat param) { record("glFogf", E{pname}, param); }
void glFogfv(GLenum pname, const GLfloat* params) { record("glFogfv", E{pname}, V<GLfloat>{params, 4}); }

void glPixelStorei(GLenum pname, GLint param)
{
    record("glPixelStorei", E{pname}, param);
    // Stored unchecked for later reads and uploads. read_client_pixels() picks up the alignment
    // and row length from here, so they have to be set before the upload they are meant for.
    S().pixel_store[pname] = param;
}

void glPixelStoref(GLenum pname, GLfloat param)
{
    record("glPixelStoref", E{pname}, param);
    S().pixel_store[pname] = static_cast<GLint>(param);
}

void glReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type,
                  GLvoid* pixels)
{
    record("glReadPixels", x, y, width, height, E{format}, E{type}, static_cast<const void*>(pixels));
    const size_t bpp = pixel_bytes(format, type);
    if (pixels == nullptr || bpp == 0 || width <= 0 || height <= 0) return;
    const size_t align = static_cast<size_t>(std::max(1, S().pixel_store[GL_PACK_ALIGNMENT]));
    // Rows are padded but the last one is not, so the write ends at its final pixel. For 3 x 2
    // GL_RGB bytes at alignment 4 the stride is 12 and 12 * 1 + 9 = 21 bytes are cleared; a full
    // 24 could overrun the caller's buffer.
    const size_t stride = (bpp * size_t(width) + align - 1) / align * align;
    // The fake draws nothing: the framebuffer reads back black.
    std::memset(pixels, 0, stride * size_t(height - 1) + bpp * size_t(width));
}

void glBitmap(GLsizei w, GLsizei h, GLfloat xo, GLfloat yo, GLfloat xm, GLfloat ym, const GLubyte* bitmap)
{
    record("glBitmap", w, h, xo, yo, xm, ym, bitmap);
}

// ---------------------------------------------------------------- queries

GLenum glGetError()
{
    record("glGetError");
    const GLenum e = S().error;
    // Reading clears the error, so a second call reports GL_NO_ERROR until something else fails.
    S().error = GL_NO_ERROR;
    return e;
}

const GLubyte* glGetString(GLenum name)
{
    record("glGetString", E{name});
    // Without a current context every string is null, which is how code under test can notice that
    // state.
    if (!S().current) return nullptr;
    const char* s = nullptr;
    switch (name) {
    // Points into State, so the pointer is good only until the string is configured again or
    // reset() runs.
    case GL_EXTENSIONS: s = S().has_extensions ? S().extensions.c_str() : nullptr; break;
    case GL_VERSION: s = S().has_version ? S().version.c_str() : nullptr; break;
    case GL_VENDOR: s = "fakegl"; break;
    case GL_RENDERER: s = "fakegl recording renderer"; break;
    default: set_gl_error(GL_INVALID_ENUM); break;
    }
    return reinterpret_cast<const GLubyte*>(s);
}

void glGetIntegerv(GLenum pname, GLint* params) { get_state("glGetIntegerv", pname, params); }
void glGetFloatv(GLenum pname, GLfloat* params) { get_state("glGetFloatv", pname, params); }
void glGetDoublev(GLenum pname, GLdouble* params) { get_state("glGetDoublev", pname, params); }

void glGetBooleanv(GLenum pname, GLboolean* params)
{
    // Room for a matrix, since the shared query writes 16 values for one. Only the first value
    // reaches the caller, with anything other than 0 reading as GL_TRUE.
    GLint v[16] = {};
    get_state("glGetBooleanv", pname, v);
    if (params != nullptr) *params = v[0] != 0 ? GL_TRUE : GL_FALSE;
}

// ---------------------------------------------------------------- GLU

void gluPerspective(GLdouble fovy, GLdouble aspect, GLdouble zNear, GLdouble zFar)
{
    record("gluPerspective", fovy, aspect, zNear, zFar);
    // fovy is the full vertical angle in degrees, so dividing by 360 instead of 180 gives half of
    // it in radians. For 90 degrees the tangent is 1 and f is 1.
    const double f = 1.0 / std::tan(fovy * M_PI / 360.0);
    Mat m{};
    m[0] = float(f / aspect);
    m[5] = float(f);
    m[10] = float((zFar + zNear) / (zNear - zFar));
    m[11] = -1.0f;
    m[14] = float(2.0 * zFar * zNear / (zNear - zFar));
    mult_current(m);
}

void gluOrtho2D(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top)
{
    record("gluOrtho2D", left, right, bottom, top);
    // The depth range of -1 to 1 makes m[10] = -1 and m[14] = 0, so z is only negated.
    mult_current(ortho(left, right, bottom, top, -1.0, 1.0));
}

void gluLookAt(GLdouble ex, GLdouble ey, GLdouble ez, GLdouble cx, GLdouble cy, GLdouble cz,
               GLdouble ux, GLdouble uy, GLdouble uz)
{
    record("gluLookAt", ex, ey, ez, cx, cy, cz, ux, uy, uz);
    double f[3] = {cx - ex, cy - ey, cz - ez};
    const double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    // Eye and centre at the same point give no viewing direction. The current matrix stays as it
    // was, and no NaN enters the stack.
    if (fl == 0.0) return;
    for (double& c : f) c /= fl;
    // The side vector is forward x up. From (0, 0, 5) towards the origin with up (0, 1, 0),
    // forward is (0, 0, -1) and side is (1, 0, 0), so the rotation comes out as identity.
    double s[3] = {f[1] * uz - f[2] * uy, f[2] * ux - f[0] * uz, f[0] * uy - f[1] * ux};
    const double sl = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    // Happens when up is parallel to the viewing direction, which leaves the roll undefined.
    if (sl == 0.0) return;
    for (double& c : s) c /= sl;
    const double u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
    Mat m = IDENTITY;
    for (int i = 0; i < 3; ++i) {
        // Index i * 4 walks along a row in column-major storage, so side, true up and backward
        // become the first three rows.
        m[i * 4 + 0] = float(s[i]);
        m[i * 4 + 1] = float(u[i]);
        m[i * 4 + 2] = float(-f[i]);
    }
    mult_current(m);
    // Has to follow the rotation: with right multiplication the last factor acts first, so the eye
    // is moved to the origin before the axes are turned.
    mult_current(translation(-ex, -ey, -ez));
}

const GLubyte* gluErrorString(GLenum error)
{
    // Static so that the returned pointer outlives the call. The next call overwrites the text.
    static std::string text;
    text = enum_name(error);
    return reinterpret_cast<const GLubyte*>(text.c_str());
}

// ---------------------------------------------------------------- GLX

__GLXextFuncPtr glXGetProcAddressARB(const GLubyte* procName)
{
    const char* name = reinterpret_cast<const char*>(procName);
    // Written by hand, since record() would log the requested name only as "ptr". The lookup is
    // logged even if it fails, so tests can see which names were asked for.
    S().log.push_back(std::string("glXGetProcAddressARB(") + (name ? name : "NULL") + ")");
    return find_proc(name);
}

void (*glXGetProcAddress(const GLubyte* procName))(void)
{
    const char* name = reinterpret_cast<const char*>(procName);
    S().log.push_back(std::string("glXGetProcAddress(") + (name ? name : "NULL") + ")");
    return find_proc(name);
}

const char* glXQueryExtensionsString(Display* dpy, int screen)
{
    record("glXQueryExtensionsString", static_cast<const void*>(dpy), screen);
    // A null display is refused, so code that never obtained one sees no window-system extensions.
    if (dpy == nullptr || !S().has_glx_extensions) return nullptr;
    return S().glx_extensions.c_str();
}

Display* glXGetCurrentDisplay()
{
    record("glXGetCurrentDisplay");
    // Any non-null value means that a context is current, and the same address serves as display
    // and context. set_current_context(false) turns both into null.
    return S().current ? reinterpret_cast<Display*>(fakegl::display()) : nullptr;
}

GLXContext glXGetCurrentContext()
{
    record("glXGetCurrentContext");
    return S().current ? reinterpret_cast<GLXContext>(fakegl::display()) : nullptr;
}
