// Writes a LAB archive holding one MCMP entry of VIMA-coded stereo music
// with at least the given number of megabytes of block data, for measuring
// quarry's memory and time on large entries.
//
// usage: make_large_archive archive.lab megabytes
#include "lab_builder.h"
#include "mcmp_builder.h"
#include "vima_encoder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::printf("usage: make_large_archive archive.lab megabytes\n");
        return 2;
    }
    const uint64_t wanted = std::strtoull(argv[2], nullptr, 10) * 1000000;
    // Large blocks keep the count below 65535 even for hundreds of megabytes.
    const uint32_t frames_per_block = 8192;

    // Eight seconds of the synthetic tune, encoded once and then repeated.
    std::vector<int16_t> tune = vima_synthetic_tune(22050 * 8, 2);
    std::vector<bytes> coded;
    for (size_t first = 0; first + frames_per_block <= tune.size() / 2; first += frames_per_block)
        coded.push_back(vima_encode_block(tune.data() + first * 2, frames_per_block, 2));

    std::vector<mcmp_fixture_block> blocks;
    uint64_t stored = 0;
    for (size_t i = 0; stored < wanted && blocks.size() < 65535; ++i) {
        const bytes& block = coded[i % coded.size()];
        blocks.push_back({1, frames_per_block * 4, block});
        stored += block.size();
    }
    if (stored < wanted)
        std::printf("note: 65535 blocks hold only %llu bytes\n", static_cast<unsigned long long>(stored));

    bytes archive = build_lab({{"LARGE.IMC", build_mcmp(blocks, raw_and_vima_codecs())}});
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    std::printf("%s: %zu blocks, %llu bytes of block data, %llu bytes decompressed\n", argv[1], blocks.size(),
                static_cast<unsigned long long>(stored),
                static_cast<unsigned long long>(uint64_t{blocks.size()} * frames_per_block * 4));
    return out ? 0 : 1;
}
