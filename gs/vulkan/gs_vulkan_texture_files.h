// Textures as files: the identity that names a decoded texture, the names
// of dump and pack files, the alpha scales of each, and the PNG writing of
// dumps (pack images are read by the host's one image loader). Dumped
// files can be edited and dropped into a pack under the same name.
#pragma once

#include "gs/gs_types.h"

#include <map>
#include <string>
#include <vector>

// FNV-1a 64 over the size word and the texels taken in pairs (a last odd
// texel alone), finished by the SplitMix64 mix. Texels are RGBA, red low.
u64 textureIdentity(u32 width, u32 height, const u32* texels);

// "%016llx_WxH.png".
std::string dumpFileName(u64 identity, u32 width, u32 height);
// A pack file's name (with extension): ".png" in any case, a stem of 16
// hexadecimal digits alone or followed by '_', '-' or '.' and anything.
bool parsePackFileName(const std::string& name, u64& identity);

// GS alpha (0..128) to 0..255 for a dump, and back for a pack image.
inline u8 dumpAlpha(u8 a) { return a >= 128 ? 255 : u8((u32(a) * 255 + 64) >> 7); }
inline u8 packAlpha(u8 a) { return u8((u32(a) * 128 + 127) / 255); }

// Identity to file over the folder and every folder below it, walked in
// sorted order so that of two files of one identity the same one wins
// everywhere (the last in that order). Empty when the folder is missing.
std::map<u64, std::string> indexTexturePack(const std::string& folder);

// Writes an RGBA8 PNG through a temporary renamed over `path`, so that a
// file at `path` is always whole.
bool writeTexturePng(const std::string& path, u32 width, u32 height, const std::vector<u8>& rgba);
