// Image files straight into mipmapped OpenGL 2D textures, for any program that has a
// current GL context (SDL2, GLFW, GLX, EGL on Mesa, ...).
//
// What the caller must have: a current context on the calling thread. Compressed DXT
// data (DDS files) goes to the driver as it is stored when the driver offers
// GL_ARB_texture_compression (or GL 1.3) with GL_EXT_texture_compression_s3tc;
// otherwise it is decompressed and uploaded as plain texels. Decompressed here, colours
// expand as drivers expand them, each 5- or 6-bit field's high bits replicated below it
// (31 gives 255, DXT3's 4-bit alpha 15 gives 255), so a texture looks the same whoever
// decodes it; the image library's decompress_dxt shifts only (31 gives 248). Nothing else needs setting
// up: the library loads its entry points and reads the driver's extensions and
// GL_MAX_TEXTURE_SIZE itself on its first call in each context (contexts are told apart
// by their GLX or EGL handle).
//
// Core profiles (and forward-compatible contexts) work too: their extensions are read
// one by one, and 1- and 2-component images become GL_R8 and GL_RG8 with the texture's
// swizzle showing them as luminance and alpha (which needs GL 3.3 or
// GL_ARB_texture_swizzle; without it such an image fails with a reason). A context
// destroyed and another made at the same address is read again.
//
// A guest in the caller's context: the 2D and cube-map texture bindings of the active
// unit, the unpack alignment, row length, skip rows and skip pixels, the bound pixel
// unpack buffer and the active unit are as they were after every call. GL errors pending before a call are
// consumed by it (the upload has to know which errors are its own).
//
// The calling thread's image limits (image_set_limits) bound the texture's work as they
// bound a load: the loaded buffer and every buffer of the texture's own (texels spread to
// four bytes, a resampled level, the built mip levels, decompressed DXT levels) together
// stay within image_max_bytes(). A file or bytes whose header claims more are refused
// before they are loaded, with the reason "texture: needs N bytes, above the limit of M".
//
// Every call returns 0 on failure, having created no texture name; the reason is then
// in texture_failure_reason() (for a file that does not load, the image library's
// image_failure_reason()). Calls may come from several threads, each with its own
// current context.
//
// The header includes no GL header, so it goes before or after any loader's (GLEW, glad,
// libepoxy, <GL/gl.h>): texture names are GLuint and formats GLenum, both unsigned int.
#pragma once

#include <spotlights/image.h>

#include <cstddef>
#include <cstdint>

// The library is built with hidden symbols; what this header declares is exported.
#pragma GCC visibility push(default)

// TextureOptions::filter.
enum : uint32_t {
    TEXTURE_FILTER_TRILINEAR = 0,  // GL_LINEAR_MIPMAP_LINEAR (GL_LINEAR without mipmaps)
    TEXTURE_FILTER_LINEAR = 1,     // GL_LINEAR_MIPMAP_NEAREST (GL_LINEAR)
    TEXTURE_FILTER_NEAREST = 2,    // GL_NEAREST_MIPMAP_NEAREST (GL_NEAREST), magnified GL_NEAREST
};

struct TextureOptions {
    // The file's own mip chain, or one built down to 1 x 1 by 2x2 averaging; without
    // it, level 0 only.
    bool mipmaps = true;
    // DXT data to the driver as DXT when it takes it; false decompresses it.
    bool compress = true;
    // The picture is a height map (grey, or colour reduced to grey): upload its normal
    // map, whose mip levels average directions and stay unit vectors.
    bool normal_map = false;
    // GL_CLAMP_TO_EDGE instead of GL_REPEAT on both axes.
    bool clamp = false;
    // Passed to the loader: components to convert to, EXIF orientation, strictness. Asking
    // for components decompresses DXT data first (by the image library, whose expansion
    // shifts: 31 gives 248). Its `samples` is not used (the load is at the type
    // TextureOptions::samples says), and `colour` is not filled. Not used by
    // texture_from_image.
    ImageLoadOptions image;
    // Sides rounded to the nearest powers of two as on drivers without non-power-of-two
    // textures. Without it sides are kept where the driver takes any side (GL 2.0, or
    // GL_ARB_texture_non_power_of_two), and DXT data of any side stays compressed there.
    bool power_of_two = false;
    // Colour (3 and 4 components) is sRGB-encoded: it goes up as GL_SRGB8_ALPHA8, DXT as
    // the sRGB S3TC formats (decompressed where the driver lacks them), and built levels
    // are averaged in linear light. Needs GL 2.1 or GL_EXT_texture_sRGB; without either
    // the texture is linear, with the warning "the driver takes no sRGB textures". Grey
    // stays linear.
    bool srgb = false;
    // Colour multiplied by alpha before the upload (in linear light with srgb), so built
    // levels average premultiplied texels. DXT3 and DXT5 data is decompressed for it.
    bool premultiply_alpha = false;
    // The bottom row first, for programs whose texture origin is the first row GL reads.
    // DXT blocks are flipped as blocks where every level's height allows (a multiple of
    // 4, or below 4) and decompressed otherwise.
    bool flip_vertical = false;
    uint32_t filter = TEXTURE_FILTER_TRILINEAR;  // TEXTURE_FILTER_*
    // Anisotropic filtering of up to this many samples, clamped to the driver's maximum,
    // where GL_EXT_texture_filter_anisotropic, GL_ARB_texture_filter_anisotropic or GL 4.6
    // offers it; 1 or less, or a driver without it: none.
    float anisotropy = 0.0f;
    // An existing texture name (a GLuint) to load into instead of a new one: its levels,
    // filters, wrap and max level are replaced. A load or a refusal that fails leaves it
    // as it was; so does a name of another target (GL_TEXTURE_2D expected, or a cube
    // map's for texture_cube_from_files), refused with a reason. Only an error the driver
    // raises in the middle of the upload (out of memory) can leave it incomplete. 0: a new
    // name.
    unsigned int texture = 0;
    // The sample type a file or bytes are loaded and uploaded at. IMAGE_SAMPLES_8 (and any
    // other value): bytes, as above. IMAGE_SAMPLES_16: the load keeps a 16-bit PNG's
    // samples (and widens 8-bit files by v * 257), uploaded as GL_UNSIGNED_SHORT to
    // GL_LUMINANCE16 and GL_LUMINANCE16_ALPHA16 (GL_R16 and GL_RG16 on a core context, with
    // the swizzle of the 8-bit forms) or GL_RGBA16, 3 components with alpha 65535.
    // IMAGE_SAMPLES_FLOAT: the load's floats (an HDR file's linear light, v / 255 for
    // others) go up as GL_FLOAT to GL_RGB16F and GL_RGBA16F (GL_LUMINANCE16F_ARB and
    // GL_LUMINANCE_ALPHA16F_ARB, or GL_R16F and GL_RG16F on a core context), needing GL 3.0
    // or GL_ARB_texture_float. Built levels are the 2x2 mean at that precision (16-bit
    // rounded), made from the level above, so the driver rounds each sample once. The
    // texture gets 8-bit samples, with a warning in texture_failure_reason(), where floats
    // have no driver ("the driver takes no float textures (GL 3.0 or
    // GL_ARB_texture_float): 8-bit samples"), with normal_map, premultiply_alpha or srgb
    // ("normal maps, premultiplied alpha and sRGB take 8-bit samples"), and where the
    // sides change ("sides resampled: 8-bit samples"): 16-bit v as the nearest v * 255 /
    // 65535, floats clamped to 0..1 times 255. texture_from_image takes an image of the
    // type asked (a plain image of one level) and uploads it so, narrowed as here;
    // texture_cube_from_file loads at 8 bits.
    uint32_t samples = IMAGE_SAMPLES_8;
    // Float samples as GL_RGB32F, GL_RGBA32F (GL_LUMINANCE32F_ARB, ... or GL_R32F, GL_RG32F)
    // instead of their 16-bit forms: every float as loaded.
    bool float32 = false;
    // srgb follows the file where it declares sRGB (a PNG sRGB chunk or an sRGB ICC profile,
    // a JPEG's sRGB ICC profile, DDS and KTX sRGB formats: image_colour_info's srgb; for
    // texture_from_image, IMAGE_SRGB on blocks): such a picture goes up as with srgb = true.
    // A file that declares nothing keeps srgb as set. 16-bit and float textures stay as they
    // are.
    bool srgb_from_file = false;
};

struct TextureInfo {
    uint32_t width = 0, height = 0;  // level 0 as uploaded
    uint32_t levels = 0;             // levels uploaded, level 0 included
    unsigned int internal_format = 0;  // a GLenum
    bool compressed = false;         // blocks (DXT, BC4 to BC7) went to the driver as stored
};

// Loads the file (the loader is chosen by its extension) and uploads it as a new
// GL_TEXTURE_2D. Sides are kept or rounded to the nearest powers of two (see
// TextureOptions::power_of_two) and reduced to the driver's GL_MAX_TEXTURE_SIZE (halved
// while above it), by bilinear resampling where they change; plain images keep their bytes
// (1 component GL_LUMINANCE8, 2 GL_LUMINANCE8_ALPHA8, or GL_R8 and GL_RG8 on a core
// context; 3 and 4 GL_RGBA8). Three components, decompressed DXT1 without alpha
// included, get alpha 255: drivers store RGB8 in four bytes a texel, so RGBA8 is their
// own layout and the upload a copy, and sampling gives the same colour and alpha 1 that
// GL_RGB8 would. A mipmapped texture is always mipmap-complete: a DDS chain that stops
// early gets GL_TEXTURE_MAX_LEVEL at its last level. Filters, wrap and max level are set
// on the new texture itself.
unsigned int texture_from_file(const char* path, const TextureOptions& options,
                         TextureInfo* info = nullptr);

// The same from `size` bytes of a file's contents at `data` (the format is told by its
// signature); the bytes stay the caller's.
unsigned int texture_from_memory(const void* data, size_t size, const TextureOptions& options,
                                 TextureInfo* info = nullptr);

// The same from pixels already decoded: a plain image or a DXT image (with its chain
// when format has IMAGE_MIPMAPS), laid out as <spotlights/image.h>'s BUFFER LAYOUT says,
// uploaded exactly as texture_from_file uploads what its load gives. The image stays
// the caller's (its bytes are copied, within the image limits); options.image is not
// used. An empty image, a zero side, components other than 1 to 4, or a set of images
// (a cube map or array) is refused, and so are samples other than 8-bit but for a plain
// image of one level at the type options.samples asks (format exactly IMAGE_SAMPLES_16 or
// IMAGE_SAMPLES_FLOAT), which goes up at that type as TextureOptions::samples says.
unsigned int texture_from_image(const ImageBuffer& image, const TextureOptions& options,
                                TextureInfo* info = nullptr);

// Every frame of an animation (load_gif_frames) as a GL_TEXTURE_2D of its own, each
// uploaded as texture_from_image uploads it; `names` receives frames.count names, in
// frame order, and `info` (when set) describes the first. All or none: when a frame
// fails, the textures made before it are deleted, `names` is zeroed and false comes back
// with the reason ("frame 3: ..."). options.texture must be 0.
bool texture_frames_from_gif(const ImageFrames& frames, const TextureOptions& options, unsigned int* names,
                             TextureInfo* info = nullptr);

// Every frame of an animation as one GL_TEXTURE_2D_ARRAY of frames.count layers, layer k
// frame k, each frame's levels made as texture_from_image makes them for the options
// (filters and wrap set on the texture; options.image is not used). Needs GL 3.0 or
// GL_EXT_texture_array ("the driver takes no array textures (GL 3.0 or
// GL_EXT_texture_array)" otherwise) and at most GL_MAX_ARRAY_TEXTURE_LAYERS frames;
// options.texture must be 0. The array binding of the active unit is kept with the rest
// of the caller's state. `info` describes a layer; a failure leaves no texture, with the
// reason ("frame 3: ..." for one frame's).
unsigned int texture_array_from_gif(const ImageFrames& frames, const TextureOptions& options,
                                    TextureInfo* info = nullptr);

// The layers of one file that holds a 2D array (a DDS DX10 array or a KTX array, each
// layer with its chain) as one GL_TEXTURE_2D_ARRAY, loaded with ImageLoadOptions::all_layers
// and ::blocks: each layer's levels made as texture_from_file makes them, blocks compressed
// where the driver takes their kind (and has glCompressedTexImage3D), decoded otherwise.
// Needs what texture_array_from_gif needs; a file of one layer gives an array of one, a
// cube map is refused with a reason.
unsigned int texture_array_from_file(const char* path, const TextureOptions& options,
                                     TextureInfo* info = nullptr);

// A GL_TEXTURE_CUBE_MAP from six files, in GL's face order: +X, -X, +Y, -Y, +Z, -Z. Each
// face is loaded and uploaded as texture_from_file would (the options apply to all six,
// whose chains are stored or built alike); the faces must come out square and of one
// size and kind, or the call fails naming the face. Wrap is always GL_CLAMP_TO_EDGE.
// Seams are filtered across faces where the driver has GL_ARB_seamless_cubemap_per_texture
// or GL_AMD_seamless_cubemap_per_texture (set on the texture); with only
// GL_ARB_seamless_cube_map (or GL 3.2) GL_TEXTURE_CUBE_MAP_SEAMLESS is enabled, which is
// context state and stays on. Needs GL 1.3 or GL_ARB_texture_cube_map.
unsigned int texture_cube_from_files(const char* const paths[6], const TextureOptions& options,
                                     TextureInfo* info = nullptr);

// The same from one file that holds a cube map (DDS or KTX, read with
// ImageLoadOptions::all_layers): its six faces, with their chains. A file of another
// picture, or of an array of cube maps, is refused with a reason.
unsigned int texture_cube_from_file(const char* path, const TextureOptions& options,
                                    TextureInfo* info = nullptr);

// Where entry points come from, taken as the window systems declare it:
// SDL_GL_GetProcAddress (void* from const char*), glfwGetProcAddress and eglGetProcAddress
// (a function pointer from const char*) or glXGetProcAddressARB (a function pointer from
// const unsigned char*). nullptr restores the default, glXGetProcAddressARB (or
// eglGetProcAddress in a program that links EGL only). Set it before the first upload,
// or between uploads from one thread: every context's entry points are loaded again.
void texture_set_proc_loader(void* (*get_proc_address)(const char* name));
void texture_set_proc_loader(void (*(*get_proc_address)(const char* name))());
void texture_set_proc_loader(void (*(*get_proc_address)(const unsigned char* name))());
inline void texture_set_proc_loader(std::nullptr_t)
{
    texture_set_proc_loader(static_cast<void* (*)(const char*)>(nullptr));
}

// Why the last call on this thread returned 0: a texture-side reason such as "no
// current GL context", or the image library's image_failure_reason() (or its result
// name, "IMAGE_CANNOT_OPEN", ...). After a success, empty or a warning: the image
// library's for a damaged file that still loaded, or "the driver takes no 3-component
// DXT" when DXT1 blocks without alpha were decompressed because the driver lists S3TC
// formats but not GL_COMPRESSED_RGB_S3TC_DXT1_EXT (the RGBA variant would make some of
// their texels clear), or "the driver takes no GL_ARB_texture_compression_bptc: BC7
// decoded" when BC4/BC5 (RGTC: GL 3.0 or the extension) or BC6H/BC7 (BPTC: GL 4.2 or the
// extension) blocks went up as the image library decodes them (BC6H clamped to 8 bits).
const char* texture_failure_reason();

// TextureRequest::state.
enum : int {
    TEXTURE_REQUEST_WAITING = 0,    // not decoded or not uploaded yet
    TEXTURE_REQUEST_LOADED = 1,     // texture and info hold the result
    TEXTURE_REQUEST_FAILED = 2,     // reason says why; no texture was left behind
    TEXTURE_REQUEST_CANCELLED = 3,  // cancelled before it was done; no texture left behind
};

// How a request of a TextureLoader stands.
struct TextureRequest {
    int state = TEXTURE_REQUEST_WAITING;
    unsigned int texture = 0;  // a GLuint, the caller's once loaded
    TextureInfo info;
    // After a failure its reason, after a success empty or a warning, as
    // texture_failure_reason() would give for the same call; valid while the loader lives.
    const char* reason = "";
};

// A loader of textures in the background: files and bytes are decoded, and every level
// made, on the loader's own worker threads, which never call GL; the textures are created
// and filled only by texture_loader_poll and texture_loader_finish, on the thread that
// made the loader, with its context current (the context's driver is read when the
// loader is made). Each texture is what texture_from_file (or texture_from_memory) gives
// for the same file and options, level for level; the textures are uploaded in the order
// they were added, through a pixel unpack buffer where the driver has them (GL 2.1 or
// GL_ARB_pixel_buffer_object), and the caller's state is kept across every poll as
// across texture_from_file.
//
// The image limits apply on every worker: each request is decoded under the limits the
// thread that added it had then. Requests are decoded ahead of the uploads only while
// those waiting for their turn hold less than 256 MiB (and are fewer than 16 a worker),
// so memory stays bounded however many are added. One worker decodes in the order of
// the requests; the others read the files' headers and take the largest first, so that
// a large file does not hold back the uploads behind it. Where the driver has unpack
// buffers, decoded requests waiting for their turn are copied by the workers into
// buffers of their own, at most 64 MiB of them, kept for reuse until the loader goes.
//
//   TextureLoader* loader = texture_loader_create(0);   // with the context current
//   for (const char* file : files) texture_loader_add_file(loader, file);
//   while (texture_loader_done(loader) < texture_loader_count(loader)) {
//       texture_loader_poll(loader, 2.0);   // at most about 2 ms of uploads a frame
//       draw_frame();
//   }
//   GLuint wall = texture_loader_request(loader, 1).texture;
//   texture_loader_destroy(loader);
//
// Requests are numbered from 1 in the order they are added. Every texture_loader_ call
// on a loader comes from the thread that made it; only its workers run elsewhere.
struct TextureLoader;

// A loader with `threads` workers, or as many as the machine has cores for 0. Never
// null; without a current context (or with a GL library that lacks an entry point)
// every request fails with that reason.
TextureLoader* texture_loader_create(unsigned threads = 0);

// Stops the workers and frees the loader; requests not loaded are cancelled. A texture
// a poll had begun and not finished is deleted, so the context must still be current.
// Loaded textures stay the caller's. Null does nothing.
void texture_loader_destroy(TextureLoader* loader);

// A file (the path is copied) or `size` bytes of one (copied); returns the request's
// number. options.texture loads into that name, as texture_from_file does.
uint32_t texture_loader_add_file(TextureLoader* loader, const char* path,
                                 const TextureOptions& options = TextureOptions());
uint32_t texture_loader_add_memory(TextureLoader* loader, const void* data, size_t size,
                                   const TextureOptions& options = TextureOptions());

// Cancels a request not done yet: true if it was waiting (its decoding, if begun, is
// thrown away; a texture half uploaded is deleted, or for options.texture left with the
// levels sent so far), false for a done or unknown one.
bool texture_loader_cancel(TextureLoader* loader, uint32_t request);

// Uploads decoded requests in order for about `budget_ms` milliseconds: a texture's
// levels go up in bands of at most 256 KiB (a compressed level whole), and no band starts
// once the budget is spent, though every call that finds a request decoded sends one
// band at least; so a call overruns by one band at most. The storage of a level sent in
// bands, and new buffers for the requests behind, which drivers may clear, are made only
// in the budget's first half. Returns the requests this call finished (loaded or
// failed). Never waits for a worker.
uint32_t texture_loader_poll(TextureLoader* loader, double budget_ms);

// Waits for every request and uploads them all.
void texture_loader_finish(TextureLoader* loader);

uint32_t texture_loader_count(const TextureLoader* loader);  // requests added
uint32_t texture_loader_done(const TextureLoader* loader);   // loaded, failed or cancelled

// A request's state; an unknown number gives a failed request with a reason.
TextureRequest texture_loader_request(const TextureLoader* loader, uint32_t request);

#pragma GCC visibility pop
