// The in-process floor for quarry on an archive of MCMP entries: the same
// blocks, already in memory, handed to the decoder as quarry hands them
// (consecutive VIMA blocks in pairs by quarry's own rule, vima_decode_run,
// into one reused buffer of quarry's gather size), with no file, console or
// allocation in the timed part.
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
#include "vima_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// One MCMP entry's blocks, their stored bytes back to back from `stored`.
struct entry_job {
    std::vector<mcmp_block> blocks;
    std::vector<bool> vima;
    const uint8_t* stored;
    size_t stored_size;
};

uint32_t le32(const uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t be32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// Every well-formed MCMP entry of the archive, in order.
std::vector<entry_job> collect_entries(const std::vector<uint8_t>& archive)
{
    std::vector<entry_job> jobs;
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
        entry_job job{{}, {}, names + 2 + names_size, 0};
        for (uint32_t b = 0; b < blocks; ++b) {
            const uint8_t* r = entry + 6 + 9 * size_t{b};
            job.blocks.push_back(mcmp_block{r[0], be32(r + 1), be32(r + 5)});
            job.vima.push_back(r[0] < list.count && std::strcmp(list.names[r[0]], "VIMA") == 0);
            job.stored_size += job.blocks.back().compressed_size;
        }
        jobs.push_back(std::move(job));
    }
    return jobs;
}

// Pairs of VIMA blocks from block `first` on, by quarry's rule; a full
// gather is started again where quarry would write it out. Returns how
// many blocks were decoded.
uint32_t decode_pairs(const entry_job& job, uint32_t first, size_t offset, uint8_t* gather, size_t& used)
{
    vima_run run{&job.blocks[first], 0, first == 0};
    while (first + run.count < job.blocks.size() && job.vima[first + run.count])
        ++run.count;
    uint32_t paired = 0;
    for (;;) {
        vima_run_memory memory{job.stored + offset, job.stored_size - offset, MCMP_READ_WINDOW_SIZE,
                               gather + used, MCMP_WRITE_GATHER_SIZE - used, MCMP_WRITE_GATHER_SIZE};
        vima_run_step step = vima_decode_run(run, memory);
        offset += step.stored;
        used += step.decoded;
        paired += step.blocks;
        run.blocks += step.blocks;
        run.count -= step.blocks;
        if (!step.next_waits)
            return paired;
        used = 0;
    }
}

void decode_pass(const std::vector<entry_job>& jobs, uint8_t* gather)
{
    const size_t capacity = MCMP_WRITE_GATHER_SIZE;
    size_t used = 0;
    for (const entry_job& job : jobs) {
        size_t offset = 0;
        for (uint32_t i = 0; i < job.blocks.size();) {
            const mcmp_block& a = job.blocks[i];
            uint32_t paired = job.vima[i] ? decode_pairs(job, i, offset, gather, used) : 0;
            if (paired != 0) {
                for (uint32_t k = 0; k < paired; ++k)
                    offset += job.blocks[i + k].compressed_size;
                i += paired;
                continue;
            }
            if (a.decompressed_size <= capacity) {
                if (capacity - used < a.decompressed_size)
                    used = 0;
                if (job.vima[i])
                    vima_decode_block(gather + used, job.stored + offset, a.decompressed_size, a.compressed_size);
                else
                    std::memcpy(gather + used, job.stored + offset, std::min(a.compressed_size, a.decompressed_size));
                used += a.decompressed_size;
            }
            offset += a.compressed_size;
            ++i;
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

    std::vector<entry_job> jobs = collect_entries(archive);
    uint64_t samples = 0;
    for (const entry_job& job : jobs)
        for (size_t b = 0; b < job.blocks.size(); ++b)
            samples += job.vima[b] ? job.blocks[b].decompressed_size / 2 : 0;
    std::vector<uint8_t> gather(MCMP_WRITE_GATHER_SIZE);
    vima_reset();
    decode_pass(jobs, gather.data());

    const double clock_before = calibrated_clock();
    std::vector<double> seconds;
    for (int pass = 0; pass < passes; ++pass) {
        auto start = std::chrono::steady_clock::now();
        decode_pass(jobs, gather.data());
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
