// The in-process floor for quarry on an archive of MCMP entries: the same
// blocks, already in memory, handed to the decoder as quarry hands them
// (consecutive VIMA blocks in pairs, into one reused buffer of quarry's
// gather size), with no file, console or allocation in the timed part.
// Prints the median time of the timed passes, after one untimed pass that
// builds the decoder's table and warms the buffer, and that time in
// processor cycles per decoded sample, against a clock calibrated right
// before and after the passes (cycle_clock.h). It builds for Windows too,
// where bench/windows.sh runs it under wine:
//
//   decode_archive ARCHIVE [PASSES]     (default 3)
//   -> "seconds S samples N cycles/sample C"
#include "cycle_clock.h"
#include "mcmp.h"
#include "vima.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct block_job {
    const uint8_t* stored;
    uint32_t stored_size;
    uint32_t decoded_size;
    bool vima;
};

uint32_t le32(const uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t be32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// The blocks of every well-formed MCMP entry of the archive, in order.
std::vector<block_job> collect_blocks(const std::vector<uint8_t>& archive)
{
    std::vector<block_job> jobs;
    uint32_t count = le32(&archive[8]);
    for (uint32_t e = 0; e < count; ++e) {
        const uint8_t* record = &archive[16 + 16 * size_t{e}];
        const uint8_t* entry = &archive[le32(record + 4)];
        uint32_t size = le32(record + 8);
        if (size < 8 || std::memcmp(entry, "MCMP", 4) != 0)
            continue;
        uint32_t blocks = (entry[4] << 8) | entry[5];
        const uint8_t* names = entry + 6 + 9 * size_t{blocks};
        uint32_t names_size = (names[0] << 8) | names[1];
        mcmp_codec_names list{};
        mcmp_list_codec_names(reinterpret_cast<const char*>(names + 2), names_size, list);
        const uint8_t* stored = names + 2 + names_size;
        for (uint32_t b = 0; b < blocks; ++b) {
            const uint8_t* r = entry + 6 + 9 * size_t{b};
            block_job job{stored, be32(r + 5), be32(r + 1), r[0] < list.count && std::strcmp(list.names[r[0]], "VIMA") == 0};
            stored += job.stored_size;
            jobs.push_back(job);
        }
    }
    return jobs;
}

void decode_pass(const std::vector<block_job>& jobs, uint8_t* gather, size_t capacity)
{
    size_t used = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const block_job& a = jobs[i];
        if (a.vima && i + 1 < jobs.size() && jobs[i + 1].vima &&
            size_t{a.decoded_size} + jobs[i + 1].decoded_size <= capacity) {
            const block_job& b = jobs[i + 1];
            if (capacity - used < size_t{a.decoded_size} + b.decoded_size)
                used = 0;
            vima_decode_block_pair(gather + used, a.stored, a.decoded_size, a.stored_size,
                                   gather + used + a.decoded_size, b.stored, b.decoded_size, b.stored_size);
            used += size_t{a.decoded_size} + b.decoded_size;
            ++i;
        } else if (a.decoded_size <= capacity) {
            if (capacity - used < a.decoded_size)
                used = 0;
            if (a.vima)
                vima_decode_block(gather + used, a.stored, a.decoded_size, a.stored_size);
            else
                std::memcpy(gather + used, a.stored, std::min(a.stored_size, a.decoded_size));
            used += a.decoded_size;
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::printf("usage: decode_archive ARCHIVE [PASSES]\n");
        return 2;
    }
    int passes = argc > 2 ? std::atoi(argv[2]) : 3;
    std::FILE* file = std::fopen(argv[1], "rb");
    if (file == nullptr)
        return 1;
    std::vector<uint8_t> archive;
    uint8_t piece[1 << 16];
    size_t got;
    while ((got = std::fread(piece, 1, sizeof piece, file)) != 0)
        archive.insert(archive.end(), piece, piece + got);
    std::fclose(file);

    std::vector<block_job> jobs = collect_blocks(archive);
    uint64_t samples = 0;
    for (const block_job& job : jobs)
        samples += job.vima ? job.decoded_size / 2 : 0;
    std::vector<uint8_t> gather(MCMP_WRITE_GATHER_SIZE);
    vima_reset();
    decode_pass(jobs, gather.data(), gather.size());

    const double clock_before = calibrated_clock();
    std::vector<double> seconds;
    for (int pass = 0; pass < passes; ++pass) {
        auto start = std::chrono::steady_clock::now();
        decode_pass(jobs, gather.data(), gather.size());
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const double clock_after = calibrated_clock();
    const double clock = clock_before > clock_after ? clock_before : clock_after;
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    std::printf("seconds %.6f samples %llu cycles/sample %.2f\n", median, static_cast<unsigned long long>(samples),
                samples == 0 ? 0.0 : median * clock / static_cast<double>(samples));
    return 0;
}
