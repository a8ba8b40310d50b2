// Fuzzes the converter on real files: the input, after one byte of options,
// is written as a music file and converted by the real command line and
// kalimba::convert_file in a scratch directory. A plain model of the chunk
// walk, written here from the file format, says what must come of it:
//
// - no data chunk (or no "imus" magic): no WAV, the source as it was;
// - a data chunk of declared size D: the WAV is exactly the 44-byte header
//   for D and the format in force, followed by the bytes of the data chunk
//   that the file holds, none invented;
// - the source is deleted only when "-d" was given and all D bytes existed,
//   and the run reports an error exactly when it did not finish.
//
// Option bits of the first byte: 1 "-d" (2 spells it "-D"), 4 an explicit
// target instead of the derived one, 8 a target file that exists already,
// 16 a target that is the source under another spelling, 32 /dev/full as
// the target, where every write fails and the source must stay.
#include "convert.h"
#include "fuzz_kalimba_run.h"
#include "fuzz_support.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

std::filesystem::path scratch;

constexpr uint8_t OPTION_DELETE = 1;
constexpr uint8_t OPTION_UPPER_CASE = 2;
constexpr uint8_t OPTION_EXPLICIT_TARGET = 4;
constexpr uint8_t OPTION_TARGET_EXISTS = 8;
constexpr uint8_t OPTION_TARGET_IS_SOURCE = 16;
constexpr uint8_t OPTION_TARGET_FULL = 32;

const std::vector<uint8_t> OLD_TARGET(100, 'x');

uint32_t be32(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

bool same_folded(const uint8_t* tag, const char* lower)
{
    for (int i = 0; i < 4; ++i) {
        uint8_t c = tag[i] >= 'A' && tag[i] <= 'Z' ? static_cast<uint8_t>(tag[i] + 32) : tag[i];
        if (c != static_cast<uint8_t>(lower[i]))
            return false;
    }
    return true;
}

// The WAV the model expects, or nothing when no data chunk is found.
std::optional<std::vector<uint8_t>> expected_wav(const uint8_t* file, size_t size, uint64_t& declared,
                                                 uint64_t& present)
{
    if (size < 4 || !same_folded(file, "imus"))
        return std::nullopt;
    uint32_t bits = 16, rate = 22050, channels = 2;
    for (uint64_t offset = 8;;) {
        if (offset + 8 > size)
            return std::nullopt;
        const uint8_t* chunk = file + offset;
        uint32_t body = be32(chunk + 4);
        if (std::memcmp(chunk, "MAP ", 4) == 0 && offset + 16 <= size && std::memcmp(chunk + 8, "FRMT", 4) == 0 &&
            be32(chunk + 12) == 20 && offset + 36 <= size) {
            bits = be32(chunk + 24);
            rate = be32(chunk + 28);
            channels = be32(chunk + 32);
        }
        if (same_folded(chunk, "data")) {
            uint64_t start = offset + 8;
            declared = body;
            present = size - start < body ? size - start : body;
            uint16_t ch = static_cast<uint16_t>(channels);
            uint16_t sample_bits = static_cast<uint16_t>(bits);
            uint32_t bytes_per_sample = sample_bits / 8u;
            std::vector<uint8_t> wav;
            auto le = [&wav](uint32_t v, int width) {
                for (int i = 0; i < width; ++i)
                    wav.push_back(static_cast<uint8_t>(v >> (8 * i)));
            };
            auto text = [&wav](const char* t) { wav.insert(wav.end(), t, t + 4); };
            // A music file cut short gives a WAV whose header states the
            // bytes written, not the data chunk's claim.
            const uint32_t stated = static_cast<uint32_t>(present);
            text("RIFF");
            le(stated + 36, 4);
            text("WAVE");
            text("fmt ");
            le(16, 4);
            le(1, 2);
            le(ch, 2);
            le(rate, 4);
            le(rate * ch * bytes_per_sample, 4);
            le(ch * bytes_per_sample, 2);
            le(sample_bits, 2);
            text("data");
            le(stated, 4);
            wav.insert(wav.end(), file + start, file + start + present);
            return wav;
        }
        offset += 8 + uint64_t{body};
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    scratch = fuzz_scratch_setup("fuzz-kalimba");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t options = data[0];
    const uint8_t* music = data + 1;
    const size_t music_size = size - 1;

    const std::filesystem::path source = scratch / "song.imc";
    const bool target_full = (options & OPTION_TARGET_FULL) != 0;
    const bool target_is_source = !target_full && (options & OPTION_TARGET_IS_SOURCE) != 0;
    const bool explicit_target =
        target_full || target_is_source || (options & OPTION_EXPLICIT_TARGET) != 0;
    const std::filesystem::path target = target_full        ? std::filesystem::path("/dev/full")
                                         : target_is_source ? scratch / "." / "song.imc"
                                         : explicit_target  ? scratch / "out.wav"
                                                            : scratch / "song.WAV";
    if (!fuzz_write_file(source, music, music_size))
        return 0;
    const bool target_existed = !target_is_source && !target_full && (options & OPTION_TARGET_EXISTS) != 0;
    if (target_existed && !fuzz_write_file(target, OLD_TARGET.data(), OLD_TARGET.size()))
        return 0;

    std::vector<std::string> arguments = {source.string()};
    if (explicit_target)
        arguments.push_back(target.string());
    if (options & OPTION_DELETE)
        arguments.push_back(options & OPTION_UPPER_CASE ? "-D" : "-d");
    const bool reported_error = fuzz_kalimba_run(arguments, kalimba::convert_file);

    uint64_t declared = 0;
    uint64_t present = 0;
    const std::optional<std::vector<uint8_t>> wav = expected_wav(music, music_size, declared, present);
    const std::optional<std::vector<uint8_t>> source_after = fuzz_read_file(source);
    const std::vector<uint8_t> original(music, music + music_size);

    if (!wav || target_is_source) {
        // Ends before a target exists, or the target is refused: nothing
        // is written and the source stays as it was.
        fuzz_check(reported_error);
        fuzz_check(source_after == original);
        if (target_existed)
            fuzz_check(fuzz_read_file(target) == OLD_TARGET);
        else if (!target_is_source && !target_full)
            fuzz_check(!fuzz_read_file(target));
    } else if (target_full) {
        fuzz_check(reported_error);
        fuzz_check(source_after == original);
    } else {
        const bool finished = present == declared;
        fuzz_check(fuzz_read_file(target) == wav);
        fuzz_check(reported_error == !finished);
        if (finished && (options & OPTION_DELETE))
            fuzz_check(!source_after);
        else
            fuzz_check(source_after == original);
    }

    // Nothing may appear in the scratch directory but the two files.
    for (const auto& entry : std::filesystem::directory_iterator(scratch)) {
        if (entry.path() != source && (target_full || entry.path().filename() != target.filename()))
            std::abort();
    }
    std::filesystem::remove(source);
    if (!target_full)
        std::filesystem::remove(target);
    return 0;
}
