// GL extension layer: one flag per known extension (`<name>_supported`) and one pointer
// per entry point, set once by init_extensions() while the window's context is current.
// Every project file that calls GL includes this header, never GL/gl.h directly first: it
// pulls in the system GL and GLU headers and then renames each entry point to its pointer
// (glActiveTextureARB -> ext_glActiveTextureARB), so call sites keep the GL names while the
// pointers never collide with libGL's symbols or the prototypes of the system headers.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

// The window's drawing surface as the extension layer needs it: display is the X11
// `Display*` (kept as void* so that Xlib's macros stay out of every includer) and screen
// its screen number. Stands in for the device context of the WGL functions.
struct GLDeviceContext {
    // Cast back to Display* only when the window-system string has to come from
    // glXQueryExtensionsString. If it is null at that point, the query is skipped, the string
    // stays null and each window-system lookup answers false. That outcome is remembered until
    // reset_extensions, so filling in the display later changes nothing.
    void* display = nullptr;
    // Passed to glXQueryExtensionsString together with display, and not read when display is null.
    int screen = 0;
};

// The WGL entry points keep their published shapes; on this platform no driver exports
// them, so these stand-ins for the Windows handle types only make the signatures readable.
// BOOL, UINT and FLOAT are written as int, unsigned int and float, which they are.
typedef const GLDeviceContext* HDC;
// A rendering context handle, used here only by wglMakeContextCurrentARB. Being void*, it is the
// same type as HPBUFFERARB to the compiler, so passing one for the other compiles without a
// warning.
typedef void* HGLRC;
// A pbuffer handle: wglCreatePbufferARB returns it and the other pbuffer and render-texture calls
// take it as their first argument. Any object pointer converts to it silently, so the compiler
// does not check what is passed.
typedef void* HPBUFFERARB;
// Returns a space-separated list of names, the format has_word searches. The lookup keeps the
// returned pointer rather than a copy, so the text has to stay valid until reset_extensions
// forgets it.
typedef const char* (*PFNWGLGETEXTENSIONSSTRINGARBPROC)(HDC hdc);
// The two frequencies and the priority are fractions from 0 to 1 that hint at which kind of memory
// to choose. The result is null when no such memory can be had, so callers need a path that uses
// ordinary memory.
typedef void* (*PFNWGLALLOCATEMEMORYNVPROC)(GLsizei size, GLfloat readfreq, GLfloat writefreq,
                                            GLfloat priority);
// Takes a pointer that came from wglAllocateMemoryNV; memory from malloc or new must not be passed
// here, nor the other way round.
typedef void (*PFNWGLFREEMEMORYNVPROC)(void* pointer);
// The interval counts vertical retraces per buffer swap: 1 waits for each retrace, 0 swaps without
// waiting. The int result is a BOOL, zero on failure.
typedef int (*PFNWGLSWAPINTERVALEXTPROC)(int interval);
// piAttributes and piValues run in parallel: entry i of the second receives the value of the
// attribute named by entry i of the first. Both need room for nAttributes entries, as this list
// has a count and no terminator.
typedef int (*PFNWGLGETPIXELFORMATATTRIBIVARBPROC)(HDC hdc, int iPixelFormat, int iLayerPlane,
                                                   unsigned int nAttributes,
                                                   const int* piAttributes, int* piValues);
// Same contract as the integer form above, but the values come back as floats. The attribute names
// are still ints, so only the output array changes type.
typedef int (*PFNWGLGETPIXELFORMATATTRIBFVARBPROC)(HDC hdc, int iPixelFormat, int iLayerPlane,
                                                   unsigned int nAttributes,
                                                   const int* piAttributes, float* pfValues);
// Both attribute lists are name and value pairs ended by a zero, unlike the counted arrays of the
// two queries above. nMaxFormats is the room in piFormats. A non-zero result only says that the
// call worked; *nNumFormats can still be 0 when nothing matches, so check both before using
// piFormats[0].
typedef int (*PFNWGLCHOOSEPIXELFORMATARBPROC)(HDC hdc, const int* piAttribIList,
                                              const float* pfAttribFList, unsigned int nMaxFormats,
                                              int* piFormats, unsigned int* nNumFormats);
// piAttribList is a zero-terminated list of pairs. A null result means that no pbuffer was made;
// otherwise the handle belongs to the caller until wglDestroyPbufferARB.
typedef HPBUFFERARB (*PFNWGLCREATEPBUFFERARBPROC)(HDC hDC, int iPixelFormat, int iWidth,
                                                  int iHeight, const int* piAttribList);
// Gives the device context to render into the pbuffer. It has to be handed back through
// wglReleasePbufferDCARB, not through the release call for window contexts.
typedef HDC (*PFNWGLGETPBUFFERDCARBPROC)(HPBUFFERARB hPbuffer);
// Needs the pbuffer as well as the context obtained from it, so keep both until this call. It
// comes before the pbuffer is destroyed.
typedef int (*PFNWGLRELEASEPBUFFERDCARBPROC)(HPBUFFERARB hPbuffer, HDC hDC);
// The last call in a pbuffer's life: create, get its context, render, release the context,
// destroy. The handle must not be used afterwards.
typedef int (*PFNWGLDESTROYPBUFFERARBPROC)(HPBUFFERARB hPbuffer);
// Reads one attribute per call into *piValue, for instance the width actually allocated, which can
// differ from the one requested when the largest available size was asked for.
typedef int (*PFNWGLQUERYPBUFFERARBPROC)(HPBUFFERARB hPbuffer, int iAttribute, int* piValue);
// Draws go to hDrawDC while pixel reads and copies come from hReadDC. Both have the same type, so
// swapping them compiles and simply reverses the direction of a copy.
typedef int (*PFNWGLMAKECONTEXTCURRENTARBPROC)(HDC hDrawDC, HDC hReadDC, HGLRC hglrc);
// Returns the read context set by wglMakeContextCurrentARB, which need not be the draw context.
// Saving it lets a caller restore both after a temporary switch.
typedef HDC (*PFNWGLGETCURRENTREADDCARBPROC)(void);
// Makes a colour buffer of the pbuffer the image of the texture object currently bound, without a
// copy. Bind the intended texture first, since the call has no parameter that names it.
typedef int (*PFNWGLBINDTEXIMAGEARBPROC)(HPBUFFERARB hPbuffer, int iBuffer);
// Undoes wglBindTexImageARB and takes the same pbuffer and buffer. It has to run before the
// pbuffer is rendered into again.
typedef int (*PFNWGLRELEASETEXIMAGEARBPROC)(HPBUFFERARB hPbuffer, int iBuffer);
// Changes attributes of an existing pbuffer, such as the cube map face or mipmap level that is
// rendered next. The list is zero-terminated pairs, as at creation.
typedef int (*PFNWGLSETPBUFFERATTRIBARBPROC)(HPBUFFERARB hPbuffer, const int* piAttribList);

// Older name of glFreeObjectBufferATI, which glext.h lists under its newer name only.
typedef void (*PFNGLDELETEOBJECTBUFFERATIPROC)(GLuint buffer);

// ---------------------------------------------------------------- the table
// Entry points of each row, in loading order: X(pointer type, name). The single 3D upload
// pointer `glTexImage3D` takes either "glTexImage3DEXT" or the core "glTexImage3D".
#define GLEXT_ENTRIES_NONE(X)
// This row has to stay first in the table. The GLEXT_WGL rows near the end go through
// is_wgl_extension_supported, which reads this row's flag and, when the flag is set, calls this
// pointer. If the row came later, those lookups would still see the flag as false and search the
// GL string instead.
#define GLEXT_ENTRIES_WGL_EXT_extensions_string(X) \
    X(PFNWGLGETEXTENSIONSSTRINGARBPROC, wglGetExtensionsStringARB)
// Only the two and three component float forms are loaded; the plain ones take values, the v ones
// a pointer to them. To use another form, add an X line here and a matching #define below.
// Forgetting the #define stops the build at the static_assert in extensions.cpp, and no other list
// needs editing.
#define GLEXT_ENTRIES_GL_ARB_multitexture(X) \
    X(PFNGLACTIVETEXTUREARBPROC, glActiveTextureARB) \
    X(PFNGLMULTITEXCOORD2FARBPROC, glMultiTexCoord2fARB) \
    X(PFNGLMULTITEXCOORD2FVARBPROC, glMultiTexCoord2fvARB) \
    X(PFNGLMULTITEXCOORD3FARBPROC, glMultiTexCoord3fARB) \
    X(PFNGLMULTITEXCOORD3FVARBPROC, glMultiTexCoord3fvARB)
// The two differ only in the type of the parameter value: i takes an integer, such as a
// tessellation level or a mode, and f takes a float.
#define GLEXT_ENTRIES_GL_ATI_pn_triangles(X) \
    X(PFNGLPNTRIANGLESIATIPROC, glPNTrianglesiATI) \
    X(PFNGLPNTRIANGLESFATIPROC, glPNTrianglesfATI)
// Setters and getters in integer and float array forms. Each takes a pointer, and the bump
// rotation matrix needs four values behind it, so a shorter array would be read or written past
// its end.
#define GLEXT_ENTRIES_GL_ATI_envmap_bumpmap(X) \
    X(PFNGLTEXBUMPPARAMETERIVATIPROC, glTexBumpParameterivATI) \
    X(PFNGLTEXBUMPPARAMETERFVATIPROC, glTexBumpParameterfvATI) \
    X(PFNGLGETTEXBUMPPARAMETERIVATIPROC, glGetTexBumpParameterivATI) \
    X(PFNGLGETTEXBUMPPARAMETERFVATIPROC, glGetTexBumpParameterfvATI)
// Buffers are created, updated and queried by the first entries, then attached as vertex arrays by
// glArrayObjectATI. The delete entry is looked up under exactly the name written here, which is
// why it needs the pointer type declared above the table. The variant entries work with the arrays
// of GL_EXT_vertex_shader but load on this row's flag alone, so code that uses them should test
// both flags.
#define GLEXT_ENTRIES_GL_ATI_vertex_array_object(X) \
    X(PFNGLNEWOBJECTBUFFERATIPROC, glNewObjectBufferATI) \
    X(PFNGLISOBJECTBUFFERATIPROC, glIsObjectBufferATI) \
    X(PFNGLUPDATEOBJECTBUFFERATIPROC, glUpdateObjectBufferATI) \
    X(PFNGLGETOBJECTBUFFERFVATIPROC, glGetObjectBufferfvATI) \
    X(PFNGLGETOBJECTBUFFERIVATIPROC, glGetObjectBufferivATI) \
    X(PFNGLDELETEOBJECTBUFFERATIPROC, glDeleteObjectBufferATI) \
    X(PFNGLARRAYOBJECTATIPROC, glArrayObjectATI) \
    X(PFNGLGETARRAYOBJECTFVATIPROC, glGetArrayObjectfvATI) \
    X(PFNGLGETARRAYOBJECTIVATIPROC, glGetArrayObjectivATI) \
    X(PFNGLVARIANTARRAYOBJECTATIPROC, glVariantArrayObjectATI) \
    X(PFNGLGETVARIANTARRAYOBJECTFVATIPROC, glGetVariantArrayObjectfvATI) \
    X(PFNGLGETVARIANTARRAYOBJECTIVATIPROC, glGetVariantArrayObjectivATI)
// glElementPointerATI sets the index array and the two draw calls then take no index pointer of
// their own. Set the pointer first, or they draw with whichever index array was set last.
#define GLEXT_ENTRIES_GL_ATI_element_array(X) \
    X(PFNGLELEMENTPOINTERATIPROC, glElementPointerATI) \
    X(PFNGLDRAWELEMENTARRAYATIPROC, glDrawElementArrayATI) \
    X(PFNGLDRAWRANGEELEMENTARRAYATIPROC, glDrawRangeElementArrayATI)
// The list mixes two gl entry points with the two wgl memory calls, and all four load on the one
// GL flag. load_entries stores whatever the lookup returns without checking it, so a true flag
// does not prove that the allocator pointers are non-null. Test those pointers themselves before
// calling them.
#define GLEXT_ENTRIES_GL_NV_vertex_array_range(X) \
    X(PFNGLFLUSHVERTEXARRAYRANGENVPROC, glFlushVertexArrayRangeNV) \
    X(PFNGLVERTEXARRAYRANGENVPROC, glVertexArrayRangeNV) \
    X(PFNWGLALLOCATEMEMORYNVPROC, wglAllocateMemoryNV) \
    X(PFNWGLFREEMEMORYNVPROC, wglFreeMemoryNV)
// A shader is generated, bound, and then described between the begin and end calls by the pass,
// sample and op entries. The digit in an op name is the number of source arguments, each of which
// adds its own group of parameters, so Op1, Op2 and Op3 have different pointer types and cannot
// stand in for one another. Colour and alpha operations are separate entry points.
#define GLEXT_ENTRIES_GL_ATI_fragment_shader(X) \
    X(PFNGLGENFRAGMENTSHADERSATIPROC, glGenFragmentShadersATI) \
    X(PFNGLBINDFRAGMENTSHADERATIPROC, glBindFragmentShaderATI) \
    X(PFNGLDELETEFRAGMENTSHADERATIPROC, glDeleteFragmentShaderATI) \
    X(PFNGLBEGINFRAGMENTSHADERATIPROC, glBeginFragmentShaderATI) \
    X(PFNGLENDFRAGMENTSHADERATIPROC, glEndFragmentShaderATI) \
    X(PFNGLPASSTEXCOORDATIPROC, glPassTexCoordATI) \
    X(PFNGLSAMPLEMAPATIPROC, glSampleMapATI) \
    X(PFNGLCOLORFRAGMENTOP1ATIPROC, glColorFragmentOp1ATI) \
    X(PFNGLCOLORFRAGMENTOP2ATIPROC, glColorFragmentOp2ATI) \
    X(PFNGLCOLORFRAGMENTOP3ATIPROC, glColorFragmentOp3ATI) \
    X(PFNGLALPHAFRAGMENTOP1ATIPROC, glAlphaFragmentOp1ATI) \
    X(PFNGLALPHAFRAGMENTOP2ATIPROC, glAlphaFragmentOp2ATI) \
    X(PFNGLALPHAFRAGMENTOP3ATIPROC, glAlphaFragmentOp3ATI) \
    X(PFNGLSETFRAGMENTSHADERCONSTANTATIPROC, glSetFragmentShaderConstantATI)
// The parameter calls set constants and the number of general stages; the input and output calls
// wire up one stage and portion at a time, and the final combiner has its own input call. The
// getters mirror this split, again in float and integer forms. The names ending in NV after fv, f,
// iv or i differ only in how the value is passed.
#define GLEXT_ENTRIES_GL_NV_register_combiners(X) \
    X(PFNGLCOMBINERPARAMETERFVNVPROC, glCombinerParameterfvNV) \
    X(PFNGLCOMBINERPARAMETERFNVPROC, glCombinerParameterfNV) \
    X(PFNGLCOMBINERPARAMETERIVNVPROC, glCombinerParameterivNV) \
    X(PFNGLCOMBINERPARAMETERINVPROC, glCombinerParameteriNV) \
    X(PFNGLCOMBINERINPUTNVPROC, glCombinerInputNV) \
    X(PFNGLCOMBINEROUTPUTNVPROC, glCombinerOutputNV) \
    X(PFNGLFINALCOMBINERINPUTNVPROC, glFinalCombinerInputNV) \
    X(PFNGLGETCOMBINERINPUTPARAMETERFVNVPROC, glGetCombinerInputParameterfvNV) \
    X(PFNGLGETCOMBINERINPUTPARAMETERIVNVPROC, glGetCombinerInputParameterivNV) \
    X(PFNGLGETCOMBINEROUTPUTPARAMETERFVNVPROC, glGetCombinerOutputParameterfvNV) \
    X(PFNGLGETCOMBINEROUTPUTPARAMETERIVNVPROC, glGetCombinerOutputParameterivNV) \
    X(PFNGLGETFINALCOMBINERINPUTPARAMETERFVNVPROC, glGetFinalCombinerInputParameterfvNV) \
    X(PFNGLGETFINALCOMBINERINPUTPARAMETERIVNVPROC, glGetFinalCombinerInputParameterivNV)
// The letters before the v give the element type: b, s, i, f and d are signed or floating, ub, us
// and ui unsigned. Each of these sets the current weights from an array whose length is passed
// along, while glWeightPointerARB supplies weights per vertex from an array. glVertexBlendARB sets
// how many vertex units take part in the blend.
#define GLEXT_ENTRIES_GL_ARB_vertex_blend(X) \
    X(PFNGLWEIGHTBVARBPROC, glWeightbvARB) \
    X(PFNGLWEIGHTSVARBPROC, glWeightsvARB) \
    X(PFNGLWEIGHTIVARBPROC, glWeightivARB) \
    X(PFNGLWEIGHTFVARBPROC, glWeightfvARB) \
    X(PFNGLWEIGHTDVARBPROC, glWeightdvARB) \
    X(PFNGLWEIGHTUBVARBPROC, glWeightubvARB) \
    X(PFNGLWEIGHTUSVARBPROC, glWeightusvARB) \
    X(PFNGLWEIGHTUIVARBPROC, glWeightuivARB) \
    X(PFNGLWEIGHTPOINTERARBPROC, glWeightPointerARB) \
    X(PFNGLVERTEXBLENDARBPROC, glVertexBlendARB)
// The digit is the number of coordinates and the letters are the type, with a trailing v for a
// pointer in place of separate values. Two, three and four coordinate forms are loaded, but no one
// coordinate form. Normals come only with three components, and they add a byte type that the
// positions lack. The vertex and normal calls name their stream in the first argument; array
// pointer calls instead go to the stream chosen by glClientActiveVertexStreamATI.
#define GLEXT_ENTRIES_GL_ATI_vertex_streams(X) \
    X(PFNGLCLIENTACTIVEVERTEXSTREAMATIPROC, glClientActiveVertexStreamATI) \
    X(PFNGLVERTEXBLENDENVIATIPROC, glVertexBlendEnviATI) \
    X(PFNGLVERTEXBLENDENVFATIPROC, glVertexBlendEnvfATI) \
    X(PFNGLVERTEXSTREAM2SATIPROC, glVertexStream2sATI) \
    X(PFNGLVERTEXSTREAM2SVATIPROC, glVertexStream2svATI) \
    X(PFNGLVERTEXSTREAM2IATIPROC, glVertexStream2iATI) \
    X(PFNGLVERTEXSTREAM2IVATIPROC, glVertexStream2ivATI) \
    X(PFNGLVERTEXSTREAM2FATIPROC, glVertexStream2fATI) \
    X(PFNGLVERTEXSTREAM2FVATIPROC, glVertexStream2fvATI) \
    X(PFNGLVERTEXSTREAM2DATIPROC, glVertexStream2dATI) \
    X(PFNGLVERTEXSTREAM2DVATIPROC, glVertexStream2dvATI) \
    X(PFNGLVERTEXSTREAM3SATIPROC, glVertexStream3sATI) \
    X(PFNGLVERTEXSTREAM3SVATIPROC, glVertexStream3svATI) \
    X(PFNGLVERTEXSTREAM3IATIPROC, glVertexStream3iATI) \
    X(PFNGLVERTEXSTREAM3IVATIPROC, glVertexStream3ivATI) \
    X(PFNGLVERTEXSTREAM3FATIPROC, glVertexStream3fATI) \
    X(PFNGLVERTEXSTREAM3FVATIPROC, glVertexStream3fvATI) \
    X(PFNGLVERTEXSTREAM3DATIPROC, glVertexStream3dATI) \
    X(PFNGLVERTEXSTREAM3DVATIPROC, glVertexStream3dvATI) \
    X(PFNGLVERTEXSTREAM4SATIPROC, glVertexStream4sATI) \
    X(PFNGLVERTEXSTREAM4SVATIPROC, glVertexStream4svATI) \
    X(PFNGLVERTEXSTREAM4IATIPROC, glVertexStream4iATI) \
    X(PFNGLVERTEXSTREAM4IVATIPROC, glVertexStream4ivATI) \
    X(PFNGLVERTEXSTREAM4FATIPROC, glVertexStream4fATI) \
    X(PFNGLVERTEXSTREAM4FVATIPROC, glVertexStream4fvATI) \
    X(PFNGLVERTEXSTREAM4DATIPROC, glVertexStream4dATI) \
    X(PFNGLVERTEXSTREAM4DVATIPROC, glVertexStream4dvATI) \
    X(PFNGLNORMALSTREAM3BATIPROC, glNormalStream3bATI) \
    X(PFNGLNORMALSTREAM3BVATIPROC, glNormalStream3bvATI) \
    X(PFNGLNORMALSTREAM3SATIPROC, glNormalStream3sATI) \
    X(PFNGLNORMALSTREAM3SVATIPROC, glNormalStream3svATI) \
    X(PFNGLNORMALSTREAM3IATIPROC, glNormalStream3iATI) \
    X(PFNGLNORMALSTREAM3IVATIPROC, glNormalStream3ivATI) \
    X(PFNGLNORMALSTREAM3FATIPROC, glNormalStream3fATI) \
    X(PFNGLNORMALSTREAM3FVATIPROC, glNormalStream3fvATI) \
    X(PFNGLNORMALSTREAM3DATIPROC, glNormalStream3dATI) \
    X(PFNGLNORMALSTREAM3DVATIPROC, glNormalStream3dvATI)
// The entries fall into groups that follow a shader's life: generate, bind and delete; the ops,
// swizzles and symbol allocation used between begin and end; the calls that give invariants, local
// constants and variants their values; the bind calls that return a symbol tied to GL state; and
// the getters. Variants change per vertex, so they alone have typed setters and an array pointer
// with its own enable and disable calls. All load on one flag.
#define GLEXT_ENTRIES_GL_EXT_vertex_shader(X) \
    X(PFNGLBEGINVERTEXSHADEREXTPROC, glBeginVertexShaderEXT) \
    X(PFNGLENDVERTEXSHADEREXTPROC, glEndVertexShaderEXT) \
    X(PFNGLBINDVERTEXSHADEREXTPROC, glBindVertexShaderEXT) \
    X(PFNGLGENVERTEXSHADERSEXTPROC, glGenVertexShadersEXT) \
    X(PFNGLDELETEVERTEXSHADEREXTPROC, glDeleteVertexShaderEXT) \
    X(PFNGLSHADEROP1EXTPROC, glShaderOp1EXT) \
    X(PFNGLSHADEROP2EXTPROC, glShaderOp2EXT) \
    X(PFNGLSHADEROP3EXTPROC, glShaderOp3EXT) \
    X(PFNGLSWIZZLEEXTPROC, glSwizzleEXT) \
    X(PFNGLWRITEMASKEXTPROC, glWriteMaskEXT) \
    X(PFNGLINSERTCOMPONENTEXTPROC, glInsertComponentEXT) \
    X(PFNGLEXTRACTCOMPONENTEXTPROC, glExtractComponentEXT) \
    X(PFNGLGENSYMBOLSEXTPROC, glGenSymbolsEXT) \
    X(PFNGLSETINVARIANTEXTPROC, glSetInvariantEXT) \
    X(PFNGLSETLOCALCONSTANTEXTPROC, glSetLocalConstantEXT) \
    X(PFNGLVARIANTBVEXTPROC, glVariantbvEXT) \
    X(PFNGLVARIANTSVEXTPROC, glVariantsvEXT) \
    X(PFNGLVARIANTIVEXTPROC, glVariantivEXT) \
    X(PFNGLVARIANTFVEXTPROC, glVariantfvEXT) \
    X(PFNGLVARIANTDVEXTPROC, glVariantdvEXT) \
    X(PFNGLVARIANTUBVEXTPROC, glVariantubvEXT) \
    X(PFNGLVARIANTUSVEXTPROC, glVariantusvEXT) \
    X(PFNGLVARIANTUIVEXTPROC, glVariantuivEXT) \
    X(PFNGLVARIANTPOINTEREXTPROC, glVariantPointerEXT) \
    X(PFNGLENABLEVARIANTCLIENTSTATEEXTPROC, glEnableVariantClientStateEXT) \
    X(PFNGLDISABLEVARIANTCLIENTSTATEEXTPROC, glDisableVariantClientStateEXT) \
    X(PFNGLBINDLIGHTPARAMETEREXTPROC, glBindLightParameterEXT) \
    X(PFNGLBINDMATERIALPARAMETEREXTPROC, glBindMaterialParameterEXT) \
    X(PFNGLBINDTEXGENPARAMETEREXTPROC, glBindTexGenParameterEXT) \
    X(PFNGLBINDTEXTUREUNITPARAMETEREXTPROC, glBindTextureUnitParameterEXT) \
    X(PFNGLBINDPARAMETEREXTPROC, glBindParameterEXT) \
    X(PFNGLISVARIANTENABLEDEXTPROC, glIsVariantEnabledEXT) \
    X(PFNGLGETVARIANTBOOLEANVEXTPROC, glGetVariantBooleanvEXT) \
    X(PFNGLGETVARIANTINTEGERVEXTPROC, glGetVariantIntegervEXT) \
    X(PFNGLGETVARIANTFLOATVEXTPROC, glGetVariantFloatvEXT) \
    X(PFNGLGETVARIANTPOINTERVEXTPROC, glGetVariantPointervEXT) \
    X(PFNGLGETINVARIANTBOOLEANVEXTPROC, glGetInvariantBooleanvEXT) \
    X(PFNGLGETINVARIANTINTEGERVEXTPROC, glGetInvariantIntegervEXT) \
    X(PFNGLGETINVARIANTFLOATVEXTPROC, glGetInvariantFloatvEXT) \
    X(PFNGLGETLOCALCONSTANTBOOLEANVEXTPROC, glGetLocalConstantBooleanvEXT) \
    X(PFNGLGETLOCALCONSTANTINTEGERVEXTPROC, glGetLocalConstantIntegervEXT) \
    X(PFNGLGETLOCALCONSTANTFLOATVEXTPROC, glGetLocalConstantFloatvEXT)
// The two are used as a pair: lock a range of the enabled arrays, draw from it, unlock. Array
// contents in the locked range must not change in between, as the driver may already have
// transformed or copied them.
#define GLEXT_ENTRIES_GL_EXT_compiled_vertex_array(X) \
    X(PFNGLLOCKARRAYSEXTPROC, glLockArraysEXT) \
    X(PFNGLUNLOCKARRAYSEXTPROC, glUnlockArraysEXT)
// Used to declare, define, rename-check and clear the pointer, but not to load it. The loader
// fills it in the GLEXT_TEX3D case and then skips load_entries, which would otherwise look up the
// core name even where only the EXT entry point is advertised. The pointer therefore has one type
// and one name for call sites, whichever function it holds.
#define GLEXT_ENTRIES_GL_EXT_texture3D(X) \
    X(PFNGLTEXIMAGE3DPROC, glTexImage3D)
// Despite its prefix, the row that uses this list is of kind GLEXT_GL, so its flag comes from the
// GL extension string alone. When the name is not there the pointer stays null, and callers have
// to test before setting an interval.
#define GLEXT_ENTRIES_WGL_EXT_swap_control(X) \
    X(PFNWGLSWAPINTERVALEXTPROC, wglSwapIntervalEXT)
// Whole-image and sub-image uploads for one, two and three dimensions, and one call to read an
// image back. Uploads take the data size in bytes, since it cannot be worked out from the width
// and height alone. The 3D forms load on this row's flag and do not depend on GL_EXT_texture3D.
#define GLEXT_ENTRIES_GL_ARB_texture_compression(X) \
    X(PFNGLCOMPRESSEDTEXIMAGE1DARBPROC, glCompressedTexImage1DARB) \
    X(PFNGLCOMPRESSEDTEXIMAGE2DARBPROC, glCompressedTexImage2DARB) \
    X(PFNGLCOMPRESSEDTEXIMAGE3DARBPROC, glCompressedTexImage3DARB) \
    X(PFNGLCOMPRESSEDTEXSUBIMAGE1DARBPROC, glCompressedTexSubImage1DARB) \
    X(PFNGLCOMPRESSEDTEXSUBIMAGE2DARBPROC, glCompressedTexSubImage2DARB) \
    X(PFNGLCOMPRESSEDTEXSUBIMAGE3DARBPROC, glCompressedTexSubImage3DARB) \
    X(PFNGLGETCOMPRESSEDTEXIMAGEARBPROC, glGetCompressedTexImageARB)
// Takes four factors, source and destination for RGB and then the same for alpha, where
// glBlendFunc applies one pair to both.
#define GLEXT_ENTRIES_GL_EXT_blend_func_separate(X) \
    X(PFNGLBLENDFUNCSEPARATEEXTPROC, glBlendFuncSeparateEXT)
// The loader reads the flag of GL_EXT_blend_minmax here, so that row must stay ahead of this one.
// With only minmax advertised, the pointer is loaded while GL_EXT_blend_subtract_supported stays
// false. A non-null pointer therefore does not show that the subtract equations are allowed; test
// the flag of the equation in use.
#define GLEXT_ENTRIES_GL_EXT_blend_subtract(X) \
    X(PFNGLBLENDEQUATIONEXTPROC, glBlendEquationEXT)
// The first of the GLEXT_WGL lists. Their flags come from the window-system string when row 1's
// flag is set and from the GL string otherwise, but their pointers are fetched by the same
// get_proc_address as the gl ones.
#define GLEXT_ENTRIES_WGL_ARB_pixel_format(X) \
    X(PFNWGLGETPIXELFORMATATTRIBIVARBPROC, wglGetPixelFormatAttribivARB) \
    X(PFNWGLGETPIXELFORMATATTRIBFVARBPROC, wglGetPixelFormatAttribfvARB) \
    X(PFNWGLCHOOSEPIXELFORMATARBPROC, wglChoosePixelFormatARB)
// Listed in the order of use, except that the query, which may be made at any time while the
// pbuffer exists, comes last. Loading order has no effect on the pointers, as each lookup is
// independent.
#define GLEXT_ENTRIES_WGL_ARB_pbuffer(X) \
    X(PFNWGLCREATEPBUFFERARBPROC, wglCreatePbufferARB) \
    X(PFNWGLGETPBUFFERDCARBPROC, wglGetPbufferDCARB) \
    X(PFNWGLRELEASEPBUFFERDCARBPROC, wglReleasePbufferDCARB) \
    X(PFNWGLDESTROYPBUFFERARBPROC, wglDestroyPbufferARB) \
    X(PFNWGLQUERYPBUFFERARBPROC, wglQueryPbufferARB)
// The setter and the getter belong together: there is a separate read surface to ask for only once
// the first has been used to set one.
#define GLEXT_ENTRIES_WGL_ARB_make_current_read(X) \
    X(PFNWGLMAKECONTEXTCURRENTARBPROC, wglMakeContextCurrentARB) \
    X(PFNWGLGETCURRENTREADDCARBPROC, wglGetCurrentReadDCARB)
// These act on handles from wglCreatePbufferARB, which belongs to the WGL_ARB_pbuffer row. This
// row's flag says nothing about that one, so check both before rendering to a texture.
#define GLEXT_ENTRIES_WGL_ARB_render_texture(X) \
    X(PFNWGLBINDTEXIMAGEARBPROC, wglBindTexImageARB) \
    X(PFNWGLRELEASETEXIMAGEARBPROC, wglReleaseTexImageARB) \
    X(PFNWGLSETPBUFFERATTRIBARBPROC, wglSetPbufferAttribARB)

// The rows in lookup order: X(kind, flag name without _supported, entry-point list).
//   GLEXT_GL             looked up in the GL extension string
//   GLEXT_WGL            looked up with is_wgl_extension_supported (reads row 1's flag)
//   GLEXT_COMBINE        GL_EXT_texture_env_combine, else GL_ARB_texture_env_combine
//   GLEXT_TEX3D          the EXT entry point, else the core one if the GL version has it
//   GLEXT_BLEND_MINMAX   flag only; its entry point is loaded with the next row's
//   GLEXT_BLEND_SUBTRACT glBlendEquationEXT, loaded when either blend row is present
// Macro bodies must use the flag name only with # or ##: several are macros of gl.h.
#define GLEXT_TABLE(X) \
    X(GLEXT_GL, WGL_EXT_extensions_string, GLEXT_ENTRIES_WGL_EXT_extensions_string) \
    X(GLEXT_GL, GL_ARB_multitexture, GLEXT_ENTRIES_GL_ARB_multitexture) \
    X(GLEXT_GL, GL_ARB_texture_cube_map, GLEXT_ENTRIES_NONE) \
    X(GLEXT_GL, GL_ARB_texture_env_crossbar, GLEXT_ENTRIES_NONE) \
    X(GLEXT_GL, GL_ARB_texture_env_add, GLEXT_ENTRIES_NONE) \
    X(GLEXT_COMBINE, GL_ARB_texture_env_combine, GLEXT_ENTRIES_NONE) \
    X(GLEXT_GL, GL_ARB_texture_env_dot3, GLEXT_ENTRIES_NONE) \
    X(GLEXT_GL, GL_EXT_texture_env_dot3, GLEXT_ENTRIES_NONE) \
    X(GLEXT_GL, GL_EXT_packed_pixels, GLEXT_ENTRIES_NONE) \
    X(GLEXT_GL, GL_EXT_texture_compression_s3tc, GLEXT_ENTRIES_NONE) \
    X(GLEXT_GL, GL_EXT_texture_edge_clamp, GLEXT_ENTRIES_NONE) \
    X(GLEXT_GL, GL_EXT_texture_lod_bias, GLEXT_ENTRIES_NONE) \
    X(GLEXT_GL, GL_EXT_texture_filter_anisotropic, GLEXT_ENTRIES_NONE) \
    X(GLEXT_GL, GL_EXT_stencil_wrap, GLEXT_ENTRIES_NONE) \
    X(GLEXT_GL, GL_ATI_texture_mirror_once, GLEXT_ENTRIES_NONE) \
    X(GLEXT_GL, GL_ATIX_texture_env_route, GLEXT_ENTRIES_NONE) \
    X(GLEXT_GL, GL_ATIX_texture_env_combine3, GLEXT_ENTRIES_NONE) \
    X(GLEXT_GL, GL_NV_texture_env_combine4, GLEXT_ENTRIES_NONE) \
    X(GLEXT_GL, GL_SGIS_generate_mipmap, GLEXT_ENTRIES_NONE) \
    X(GLEXT_GL, GL_ATI_pn_triangles, GLEXT_ENTRIES_GL_ATI_pn_triangles) \
    X(GLEXT_GL, GL_ATI_envmap_bumpmap, GLEXT_ENTRIES_GL_ATI_envmap_bumpmap) \
    X(GLEXT_GL, GL_ATI_vertex_array_object, GLEXT_ENTRIES_GL_ATI_vertex_array_object) \
    X(GLEXT_GL, GL_ATI_element_array, GLEXT_ENTRIES_GL_ATI_element_array) \
    X(GLEXT_GL, GL_NV_vertex_array_range, GLEXT_ENTRIES_GL_NV_vertex_array_range) \
    X(GLEXT_GL, GL_ATI_fragment_shader, GLEXT_ENTRIES_GL_ATI_fragment_shader) \
    X(GLEXT_GL, GL_NV_register_combiners, GLEXT_ENTRIES_GL_NV_register_combiners) \
    X(GLEXT_GL, GL_ARB_vertex_blend, GLEXT_ENTRIES_GL_ARB_vertex_blend) \
    X(GLEXT_GL, GL_ATI_vertex_streams, GLEXT_ENTRIES_GL_ATI_vertex_streams) \
    X(GLEXT_GL, GL_EXT_vertex_shader, GLEXT_ENTRIES_GL_EXT_vertex_shader) \
    X(GLEXT_GL, GL_EXT_compiled_vertex_array, GLEXT_ENTRIES_GL_EXT_compiled_vertex_array) \
    X(GLEXT_TEX3D, GL_EXT_texture3D, GLEXT_ENTRIES_GL_EXT_texture3D) \
    X(GLEXT_GL, WGL_EXT_swap_control, GLEXT_ENTRIES_WGL_EXT_swap_control) \
    X(GLEXT_GL, GL_ARB_texture_compression, GLEXT_ENTRIES_GL_ARB_texture_compression) \
    X(GLEXT_GL, GL_EXT_blend_func_separate, GLEXT_ENTRIES_GL_EXT_blend_func_separate) \
    X(GLEXT_BLEND_MINMAX, GL_EXT_blend_minmax, GLEXT_ENTRIES_NONE) \
    X(GLEXT_BLEND_SUBTRACT, GL_EXT_blend_subtract, GLEXT_ENTRIES_GL_EXT_blend_subtract) \
    X(GLEXT_WGL, WGL_ARB_pixel_format, GLEXT_ENTRIES_WGL_ARB_pixel_format) \
    X(GLEXT_WGL, WGL_ARB_pbuffer, GLEXT_ENTRIES_WGL_ARB_pbuffer) \
    X(GLEXT_WGL, WGL_ARB_make_current_read, GLEXT_ENTRIES_WGL_ARB_make_current_read) \
    X(GLEXT_WGL, WGL_ARB_render_texture, GLEXT_ENTRIES_WGL_ARB_render_texture)

// ---------------------------------------------------------------- flags and pointers

#define GLEXT_DECLARE_POINTER(type, name) extern type ext_##name;
// The flag is pasted with ## because an argument next to ## is not macro-expanded.
// GL_ARB_multitexture, for one, is defined as 1 in the GL headers, and without the pasting the
// declared name would begin with 1. The entries argument is the name of a list macro, which
// expands only once the parenthesis follows it, calling GLEXT_DECLARE_POINTER for each X line.
#define GLEXT_DECLARE_ROW(kind, flag, entries) \
    extern bool flag##_supported;              \
    entries(GLEXT_DECLARE_POINTER)
// For the GL_EXT_blend_func_separate row this produces a bool named
// GL_EXT_blend_func_separate_supported and a pointer named ext_glBlendFuncSeparateEXT, both
// extern. extensions.cpp expands the same table to define, load and clear them, so a new row or
// entry reaches all those places at once. Rows with GLEXT_ENTRIES_NONE declare just the flag.
GLEXT_TABLE(GLEXT_DECLARE_ROW)
#undef GLEXT_DECLARE_ROW
#undef GLEXT_DECLARE_POINTER

// Call sites write the GL names; each one is the pointer of the same name.
#define wglGetExtensionsStringARB ext_wglGetExtensionsStringARB
#define glActiveTextureARB ext_glActiveTextureARB
#define glMultiTexCoord2fARB ext_glMultiTexCoord2fARB
#define glMultiTexCoord2fvARB ext_glMultiTexCoord2fvARB
#define glMultiTexCoord3fARB ext_glMultiTexCoord3fARB
#define glMultiTexCoord3fvARB ext_glMultiTexCoord3fvARB
#define glPNTrianglesiATI ext_glPNTrianglesiATI
#define glPNTrianglesfATI ext_glPNTrianglesfATI
#define glTexBumpParameterivATI ext_glTexBumpParameterivATI
#define glTexBumpParameterfvATI ext_glTexBumpParameterfvATI
#define glGetTexBumpParameterivATI ext_glGetTexBumpParameterivATI
#define glGetTexBumpParameterfvATI ext_glGetTexBumpParameterfvATI
#define glNewObjectBufferATI ext_glNewObjectBufferATI
#define glIsObjectBufferATI ext_glIsObjectBufferATI
#define glUpdateObjectBufferATI ext_glUpdateObjectBufferATI
#define glGetObjectBufferfvATI ext_glGetObjectBufferfvATI
#define glGetObjectBufferivATI ext_glGetObjectBufferivATI
#define glDeleteObjectBufferATI ext_glDeleteObjectBufferATI
#define glArrayObjectATI ext_glArrayObjectATI
#define glGetArrayObjectfvATI ext_glGetArrayObjectfvATI
#define glGetArrayObjectivATI ext_glGetArrayObjectivATI
#define glVariantArrayObjectATI ext_glVariantArrayObjectATI
#define glGetVariantArrayObjectfvATI ext_glGetVariantArrayObjectfvATI
#define glGetVariantArrayObjectivATI ext_glGetVariantArrayObjectivATI
#define glElementPointerATI ext_glElementPointerATI
#define glDrawElementArrayATI ext_glDrawElementArrayATI
#define glDrawRangeElementArrayATI ext_glDrawRangeElementArrayATI
#define glFlushVertexArrayRangeNV ext_glFlushVertexArrayRangeNV
#define glVertexArrayRangeNV ext_glVertexArrayRangeNV
#define wglAllocateMemoryNV ext_wglAllocateMemoryNV
#define wglFreeMemoryNV ext_wglFreeMemoryNV
#define glGenFragmentShadersATI ext_glGenFragmentShadersATI
#define glBindFragmentShaderATI ext_glBindFragmentShaderATI
#define glDeleteFragmentShaderATI ext_glDeleteFragmentShaderATI
#define glBeginFragmentShaderATI ext_glBeginFragmentShaderATI
#define glEndFragmentShaderATI ext_glEndFragmentShaderATI
#define glPassTexCoordATI ext_glPassTexCoordATI
#define glSampleMapATI ext_glSampleMapATI
#define glColorFragmentOp1ATI ext_glColorFragmentOp1ATI
#define glColorFragmentOp2ATI ext_glColorFragmentOp2ATI
#define glColorFragmentOp3ATI ext_glColorFragmentOp3ATI
#define glAlphaFragmentOp1ATI ext_glAlphaFragmentOp1ATI
#define glAlphaFragmentOp2ATI ext_glAlphaFragmentOp2ATI
#define glAlphaFragmentOp3ATI ext_glAlphaFragmentOp3ATI
#define glSetFragmentShaderConstantATI ext_glSetFragmentShaderConstantATI
#define glCombinerParameterfvNV ext_glCombinerParameterfvNV
#define glCombinerParameterfNV ext_glCombinerParameterfNV
#define glCombinerParameterivNV ext_glCombinerParameterivNV
#define glCombinerParameteriNV ext_glCombinerParameteriNV
#define glCombinerInputNV ext_glCombinerInputNV
#define glCombinerOutputNV ext_glCombinerOutputNV
#define glFinalCombinerInputNV ext_glFinalCombinerInputNV
#define glGetCombinerInputParameterfvNV ext_glGetCombinerInputParameterfvNV
#define glGetCombinerInputParameterivNV ext_glGetCombinerInputParameterivNV
#define glGetCombinerOutputParameterfvNV ext_glGetCombinerOutputParameterfvNV
#define glGetCombinerOutputParameterivNV ext_glGetCombinerOutputParameterivNV
#define glGetFinalCombinerInputParameterfvNV ext_glGetFinalCombinerInputParameterfvNV
#define glGetFinalCombinerInputParameterivNV ext_glGetFinalCombinerInputParameterivNV
#define glWeightbvARB ext_glWeightbvARB
#define glWeightsvARB ext_glWeightsvARB
#define glWeightivARB ext_glWeightivARB
#define glWeightfvARB ext_glWeightfvARB
#define glWeightdvARB ext_glWeightdvARB
#define glWeightubvARB ext_glWeightubvARB
#define glWeightusvARB ext_glWeightusvARB
#define glWeightuivARB ext_glWeightuivARB
#define glWeightPointerARB ext_glWeightPointerARB
#define glVertexBlendARB ext_glVertexBlendARB
#define glClientActiveVertexStreamATI ext_glClientActiveVertexStreamATI
#define glVertexBlendEnviATI ext_glVertexBlendEnviATI
#define glVertexBlendEnvfATI ext_glVertexBlendEnvfATI
#define glVertexStream2sATI ext_glVertexStream2sATI
#define glVertexStream2svATI ext_glVertexStream2svATI
#define glVertexStream2iATI ext_glVertexStream2iATI
#define glVertexStream2ivATI ext_glVertexStream2ivATI
#define glVertexStream2fATI ext_glVertexStream2fATI
#define glVertexStream2fvATI ext_glVertexStream2fvATI
#define glVertexStream2dATI ext_glVertexStream2dATI
#define glVertexStream2dvATI ext_glVertexStream2dvATI
#define glVertexStream3sATI ext_glVertexStream3sATI
#define glVertexStream3svATI ext_glVertexStream3svATI
#define glVertexStream3iATI ext_glVertexStream3iATI
#define glVertexStream3ivATI ext_glVertexStream3ivATI
#define glVertexStream3fATI ext_glVertexStream3fATI
#define glVertexStream3fvATI ext_glVertexStream3fvATI
#define glVertexStream3dATI ext_glVertexStream3dATI
#define glVertexStream3dvATI ext_glVertexStream3dvATI
#define glVertexStream4sATI ext_glVertexStream4sATI
#define glVertexStream4svATI ext_glVertexStream4svATI
#define glVertexStream4iATI ext_glVertexStream4iATI
#define glVertexStream4ivATI ext_glVertexStream4ivATI
#define glVertexStream4fATI ext_glVertexStream4fATI
#define glVertexStream4fvATI ext_glVertexStream4fvATI
#define glVertexStream4dATI ext_glVertexStream4dATI
#define glVertexStream4dvATI ext_glVertexStream4dvATI
#define glNormalStream3bATI ext_glNormalStream3bATI
#define glNormalStream3bvATI ext_glNormalStream3bvATI
#define glNormalStream3sATI ext_glNormalStream3sATI
#define glNormalStream3svATI ext_glNormalStream3svATI
#define glNormalStream3iATI ext_glNormalStream3iATI
#define glNormalStream3ivATI ext_glNormalStream3ivATI
#define glNormalStream3fATI ext_glNormalStream3fATI
#define glNormalStream3fvATI ext_glNormalStream3fvATI
#define glNormalStream3dATI ext_glNormalStream3dATI
#define glNormalStream3dvATI ext_glNormalStream3dvATI
#define glBeginVertexShaderEXT ext_glBeginVertexShaderEXT
#define glEndVertexShaderEXT ext_glEndVertexShaderEXT
#define glBindVertexShaderEXT ext_glBindVertexShaderEXT
#define glGenVertexShadersEXT ext_glGenVertexShadersEXT
#define glDeleteVertexShaderEXT ext_glDeleteVertexShaderEXT
#define glShaderOp1EXT ext_glShaderOp1EXT
#define glShaderOp2EXT ext_glShaderOp2EXT
#define glShaderOp3EXT ext_glShaderOp3EXT
#define glSwizzleEXT ext_glSwizzleEXT
#define glWriteMaskEXT ext_glWriteMaskEXT
#define glInsertComponentEXT ext_glInsertComponentEXT
#define glExtractComponentEXT ext_glExtractComponentEXT
#define glGenSymbolsEXT ext_glGenSymbolsEXT
#define glSetInvariantEXT ext_glSetInvariantEXT
#define glSetLocalConstantEXT ext_glSetLocalConstantEXT
#define glVariantbvEXT ext_glVariantbvEXT
#define glVariantsvEXT ext_glVariantsvEXT
#define glVariantivEXT ext_glVariantivEXT
#define glVariantfvEXT ext_glVariantfvEXT
#define glVariantdvEXT ext_glVariantdvEXT
#define glVariantubvEXT ext_glVariantubvEXT
#define glVariantusvEXT ext_glVariantusvEXT
#define glVariantuivEXT ext_glVariantuivEXT
#define glVariantPointerEXT ext_glVariantPointerEXT
#define glEnableVariantClientStateEXT ext_glEnableVariantClientStateEXT
#define glDisableVariantClientStateEXT ext_glDisableVariantClientStateEXT
#define glBindLightParameterEXT ext_glBindLightParameterEXT
#define glBindMaterialParameterEXT ext_glBindMaterialParameterEXT
#define glBindTexGenParameterEXT ext_glBindTexGenParameterEXT
#define glBindTextureUnitParameterEXT ext_glBindTextureUnitParameterEXT
#define glBindParameterEXT ext_glBindParameterEXT
#define glIsVariantEnabledEXT ext_glIsVariantEnabledEXT
#define glGetVariantBooleanvEXT ext_glGetVariantBooleanvEXT
#define glGetVariantIntegervEXT ext_glGetVariantIntegervEXT
#define glGetVariantFloatvEXT ext_glGetVariantFloatvEXT
#define glGetVariantPointervEXT ext_glGetVariantPointervEXT
#define glGetInvariantBooleanvEXT ext_glGetInvariantBooleanvEXT
#define glGetInvariantIntegervEXT ext_glGetInvariantIntegervEXT
#define glGetInvariantFloatvEXT ext_glGetInvariantFloatvEXT
#define glGetLocalConstantBooleanvEXT ext_glGetLocalConstantBooleanvEXT
#define glGetLocalConstantIntegervEXT ext_glGetLocalConstantIntegervEXT
#define glGetLocalConstantFloatvEXT ext_glGetLocalConstantFloatvEXT
#define glLockArraysEXT ext_glLockArraysEXT
#define glUnlockArraysEXT ext_glUnlockArraysEXT
#define glTexImage3D ext_glTexImage3D
#define wglSwapIntervalEXT ext_wglSwapIntervalEXT
#define glCompressedTexImage1DARB ext_glCompressedTexImage1DARB
#define glCompressedTexImage2DARB ext_glCompressedTexImage2DARB
#define glCompressedTexImage3DARB ext_glCompressedTexImage3DARB
#define glCompressedTexSubImage1DARB ext_glCompressedTexSubImage1DARB
#define glCompressedTexSubImage2DARB ext_glCompressedTexSubImage2DARB
#define glCompressedTexSubImage3DARB ext_glCompressedTexSubImage3DARB
#define glGetCompressedTexImageARB ext_glGetCompressedTexImageARB
#define glBlendFuncSeparateEXT ext_glBlendFuncSeparateEXT
#define glBlendEquationEXT ext_glBlendEquationEXT
#define wglGetPixelFormatAttribivARB ext_wglGetPixelFormatAttribivARB
#define wglGetPixelFormatAttribfvARB ext_wglGetPixelFormatAttribfvARB
#define wglChoosePixelFormatARB ext_wglChoosePixelFormatARB
#define wglCreatePbufferARB ext_wglCreatePbufferARB
#define wglGetPbufferDCARB ext_wglGetPbufferDCARB
#define wglReleasePbufferDCARB ext_wglReleasePbufferDCARB
#define wglDestroyPbufferARB ext_wglDestroyPbufferARB
#define wglQueryPbufferARB ext_wglQueryPbufferARB
#define wglMakeContextCurrentARB ext_wglMakeContextCurrentARB
#define wglGetCurrentReadDCARB ext_wglGetCurrentReadDCARB
#define wglBindTexImageARB ext_wglBindTexImageARB
#define wglReleaseTexImageARB ext_wglReleaseTexImageARB
#define wglSetPbufferAttribARB ext_wglSetPbufferAttribARB

// ---------------------------------------------------------------- lookups

// Whole-word lookup in the GL extension string (fetched on the first lookup and kept).
// An empty name, a name with a space, or a missing string is never supported.
bool is_extension_supported(const char* name);

// Whole-word lookup in the window-system extension string. While
// WGL_EXT_extensions_string_supported is false (always so on GLX, whose GL string never
// names it) it answers from the GL extension string and hdc is not used. Otherwise the
// string comes from wglGetExtensionsStringARB(&hdc), or from GLX for hdc's display and
// screen when that pointer is null though its extension is advertised.
bool is_wgl_extension_supported(const GLDeviceContext& hdc, const char* name);

// Sets every flag and loads every pointer, in table order, through glXGetProcAddressARB.
// Call once, after the context is current and before anything reads a flag.
void init_extensions(const GLDeviceContext& hdc);

// For tests only (the program never calls it): all flags false, all pointers null and
// both cached strings forgotten, as before init_extensions.
void reset_extensions();
