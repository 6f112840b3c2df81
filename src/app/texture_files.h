// Where the demo's texture files are read from. They are named the DOS way
// ("..\Textures\Wood.dds"), relative to the working directory; a build or an install
// keeps them at the same place relative to the program's own folder.
#pragma once

#include <string>

// The path to open for a texture: the name with '/' for '\', relative to the working
// directory when a file is there, else relative to programDir (when given and a file
// is there). With neither, the working directory's, so a failure names that.
std::string find_texture(const char* dosName, const std::string& programDir);

// The folder of the running program (/proc/self/exe); empty when it cannot be read.
std::string program_dir();
