// The in-process floor for quarry on an archive of MCMP entries: the
// archive read into memory, parsed by quarry's own LAB and MCMP readers, and
// every MCMP entry rebuilt by quarry's own block loop from memory into the
// discard (one reused gather of quarry's gather size), with no file,
// console or allocation in the timed part.
// Prints the median time of the timed passes, after one untimed pass that
// builds the decoder's table and warms the buffer, and that time in
// processor cycles per decoded sample, against a clock calibrated right
// before and after the passes (cycle_clock.h). It builds for Windows too,
// where bench/windows.sh runs it under wine:
//
//   decode_archive ARCHIVE [PASSES]     (default 3)
//   -> "seconds S samples N cycles/sample C"
#include "byte_sink.h"
#include "byte_source.h"
#include "cycle_clock.h"
#include "lab.h"
#include "mcmp.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// One MCMP entry, parsed, and its block data as the archive holds it. Its
// record refers to itself (the codec names), so it stays where it was made.
struct entry_job {
    mcmp_entry parsed;
    const uint8_t* block_data;
    size_t block_data_length;
};

// Every MCMP entry of the archive that is rebuilt, in order.
std::vector<std::unique_ptr<entry_job>> collect_entries(const lab_archive& archive)
{
    std::vector<std::unique_ptr<entry_job>> jobs;
    for (uint32_t index = 0; index < archive.header.entry_count; ++index) {
        lab_entry entry = lab_entry_at(archive, index);
        byte_source source = lab_entry_source(archive, entry);
        if (!mcmp_is_container(source_bytes(source), static_cast<uint32_t>(source_held(source)), entry.size))
            continue;
        auto job = std::make_unique<entry_job>();
        mcmp_parse_entry(source, entry.size, job->parsed);
        if (job->parsed.refusal != mcmp_refusal::none)
            continue;
        job->block_data = source_bytes(source);
        job->block_data_length = source_held(source);
        jobs.push_back(std::move(job));
    }
    return jobs;
}

void decode_pass(const std::vector<std::unique_ptr<entry_job>>& jobs, uint8_t* gather)
{
    for (const auto& job : jobs) {
        byte_source source = source_from_memory(job->block_data, job->block_data_length);
        size_t gather_size = static_cast<size_t>(std::min<uint64_t>(job->parsed.claimed, MCMP_WRITE_GATHER_SIZE));
        byte_sink sink = sink_to_discard(gather, gather_size);
        mcmp_extract_entry(job->parsed, source, sink, nullptr);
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

    lab_archive parsed;
    if (lab_open_memory(archive.data(), archive.size(), parsed) != lab_archive_refusal::none) {
        std::printf("decode_archive: %s is no LAB archive that can be read\n", argv[1]);
        return 1;
    }
    std::vector<std::unique_ptr<entry_job>> jobs = collect_entries(parsed);
    uint64_t samples = 0;
    for (const auto& job : jobs) {
        const mcmp_block* blocks = mcmp_blocks(job->parsed);
        for (uint32_t b = 0; b < job->parsed.block_count; ++b)
            samples += job->parsed.kinds[blocks[b].codec_index] == CODEC_VIMA ? blocks[b].decompressed_size / 2 : 0;
    }
    std::vector<uint8_t> gather(MCMP_WRITE_GATHER_SIZE);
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
