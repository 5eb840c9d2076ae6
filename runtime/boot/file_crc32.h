// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320), the boot file's
// check value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Continues a CRC: start with crc = 0 for a fresh one.
uint32_t crc32Update(uint32_t crc, const void* data, size_t size);
// False when the file cannot be opened or a read fails.
bool computeFileCrc32(const std::string& path, uint32_t& out);
