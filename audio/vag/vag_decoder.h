// Standalone VAG file decoder for the host sound player: a VAG file image
// (48-byte big-endian header, then 16-byte ADPCM blocks) to 16-bit mono PCM.
#pragma once

#include <cstdint>
#include <vector>

namespace audio {

// False, writing nothing, for a null buffer, 47 bytes or fewer, or a bad
// magic. Otherwise sets `rate` (0 in the header means 44100), refills `pcm`
// with every block that lies wholly inside the buffer, and returns true.
// Loop and end flags inside the file do not shorten the result.
bool decodeVagSample(const uint8_t* data, uint32_t length, std::vector<int16_t>& pcm, uint32_t& rate);

}  // namespace audio
