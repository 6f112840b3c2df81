// The start of the GIF89a files the benchmarks write, as viewers' encoders make them: an
// 8-bit screen with a global palette and the looping block before the first image.
#pragma once

#include <gif_lib.h>

#include <string>

// Opens `path` for a side x side GIF89a whose first `entries` palette entries are a
// 6 x 7 x 6 colour cube (index i: red i / 42, green i / 6 % 7, blue i % 6 of their steps;
// the rest black) and writes up to the looping block; null where that fails.
inline GifFileType* begin_looping_gif(const std::string& path, int side, int entries)
{
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (!gif) return nullptr;
    EGifSetGifVersion(gif, true);
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    for (int i = 0; i < entries; ++i) {
        map->Colors[i].Red = GifByteType(i / 42 * 51);
        map->Colors[i].Green = GifByteType(i / 6 % 7 * 42);
        map->Colors[i].Blue = GifByteType(i % 6 * 51);
    }
    bool ok = EGifPutScreenDesc(gif, side, side, 8, 0, map) == GIF_OK;  // keeps a copy
    GifFreeMapObject(map);
    GifByteType looping[3] = {1, 0, 0};
    ok = ok && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
         EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_OK &&
         EGifPutExtensionBlock(gif, 3, looping) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK;
    if (!ok) {
        EGifCloseFile(gif, &error);
        return nullptr;
    }
    return gif;
}
