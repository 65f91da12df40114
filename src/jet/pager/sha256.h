// SHA-256, with the processor's SHA instructions where it has them.
#pragma once

#include "journal.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace jet::journal {

class Sha256 {
public:
    void add(std::span<const std::uint8_t> data);
    Digest finish();

private:
    std::uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::uint8_t block_[64] = {};
    std::size_t used_ = 0;
    std::uint64_t length_ = 0;
};

} // namespace jet::journal
