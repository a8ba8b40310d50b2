// Fuzzes the conversion back, from a WAV into an IMC, on real files: the
// input is split into a WAV and an original IMC, written to a scratch
// directory and converted by the real command line and kalimba::convert_file.
// A plain model of both formats, written here from their rules, says what
// must come of it:
//
// - a WAV that is refused (no RIFF/WAVE, no whole fmt or data chunk, not PCM,
//   not one or two channels, not 1 to 32 bits), or an original that cannot
//   serve: an error, no target, the source as it was;
// - otherwise the target is exactly the IMC of the tool's own layout, or the
//   original with the new format, sizes and audio, and the source is
//   deleted only when "-d" was given; an original whose written head would
//   not read back as that (its format record shares bytes with another
//   chunk's head or the audio) cannot serve.
//
// Input: one byte of options (1 "-d", 2 "--like orig.IMC", 4 an explicit
// target, 8 a target file that exists already), two bytes (little-endian)
// giving the WAV's length, the WAV, and the rest as the original.
#include "fuzz_kalimba_run.h"
#include "fuzz_support.h"
#include "convert.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

std::filesystem::path scratch;

constexpr uint8_t OPTION_DELETE = 1;
constexpr uint8_t OPTION_LIKE = 2;
constexpr uint8_t OPTION_EXPLICIT_TARGET = 4;
constexpr uint8_t OPTION_TARGET_EXISTS = 8;

const std::vector<uint8_t> OLD_TARGET(100, 'x');

using byte_string = std::vector<uint8_t>;

uint32_t le(const uint8_t* p, int width)
{
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

uint32_t be32(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void put_be32(byte_string& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

struct pcm {
    uint32_t bits, rate, channels;
    byte_string audio;
};

// The WAV's format and audio, or nothing when it is refused.
std::optional<pcm> read_wav(const byte_string& w)
{
    if (w.size() < 12 || std::memcmp(w.data(), "RIFF", 4) != 0 || std::memcmp(w.data() + 8, "WAVE", 4) != 0)
        return std::nullopt;
    bool fmt = false, data = false;
    uint32_t code = 0, channels = 0, rate = 0, bits = 0;
    uint64_t audio_at = 0, audio_size = 0;
    for (uint64_t at = 12; !(fmt && data) && at + 8 <= w.size();) {
        const uint8_t* chunk = w.data() + at;
        const uint32_t size = le(chunk + 4, 4);
        const uint64_t held = w.size() - (at + 8);
        if (!fmt && std::memcmp(chunk, "fmt ", 4) == 0 && size <= held && size >= 16) {
            fmt = true;
            const uint8_t* f = chunk + 8;
            code = le(f, 2);
            channels = le(f + 2, 2);
            rate = le(f + 4, 4);
            bits = le(f + 14, 2);
            static const uint8_t TAIL[12] = {0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
            if (code == 0xFFFE && size >= 40 && le(f + 16, 2) >= 22 && le(f + 24, 4) <= 0xFFFF &&
                std::memcmp(f + 28, TAIL, 12) == 0)
                code = le(f + 24, 4);
        }
        if (!data && std::memcmp(chunk, "data", 4) == 0) {
            data = true;
            audio_at = at + 8;
            audio_size = size == 0 || size > held ? held : size;
            if (size == 0 || size > held)
                break;
        }
        at += 8 + uint64_t{size} + (size & 1);
    }
    if (!data || !fmt || code != 1 || (channels != 1 && channels != 2) || bits == 0 || bits > 32)
        return std::nullopt;
    return pcm{bits, rate, channels, byte_string(w.begin() + audio_at, w.begin() + audio_at + audio_size)};
}

bool folded(const uint8_t* tag, const char* lower)
{
    for (int i = 0; i < 4; ++i) {
        const uint8_t c = tag[i] >= 'A' && tag[i] <= 'Z' ? static_cast<uint8_t>(tag[i] + 32) : tag[i];
        if (c != static_cast<uint8_t>(lower[i]))
            return false;
    }
    return true;
}

// Whether a written IMC reads back: walked as the reader walks it, reading
// nothing past the data chunk's header at data_at (the new audio), it finds
// that data chunk, declaring audio_size, with the format expected (bits,
// rate, channels; the default without a record).
bool reads_back(const byte_string& w, uint64_t data_at, uint32_t audio_size, const uint32_t (&expected)[3])
{
    const uint64_t view_end = data_at + 8;
    uint32_t format[3] = {16, 22050, 2};
    for (uint64_t at = 8; at + 8 <= w.size();) {
        const uint8_t* chunk = w.data() + at;
        if (at + 8 > view_end)
            return false;
        if (std::memcmp(chunk, "MAP ", 4) == 0 && at + 16 <= w.size()) {
            if (at + 16 > view_end)
                return false;
            if (std::memcmp(chunk + 8, "FRMT", 4) == 0 && be32(chunk + 12) == 20 && at + 36 <= w.size()) {
                if (at + 36 > view_end)
                    return false;
                for (int i = 0; i < 3; ++i)
                    format[i] = be32(chunk + 24 + 4 * i);
            }
        }
        if (folded(chunk, "data"))
            return at == data_at && be32(chunk + 4) == audio_size && std::memcmp(format, expected, sizeof format) == 0;
        at += 8 + uint64_t{be32(chunk + 4)};
    }
    return false;
}

// The original written again with the new format and audio, or nothing when
// it cannot serve or what it gives would not read back.
std::optional<byte_string> write_like(const byte_string& o, const pcm& p)
{
    if (o.size() < 4 || !folded(o.data(), "imus"))
        return std::nullopt;
    std::optional<uint64_t> fields;
    for (uint64_t at = 8; at + 8 <= o.size();) {
        const uint8_t* chunk = o.data() + at;
        const uint32_t size = be32(chunk + 4);
        if (std::memcmp(chunk, "MAP ", 4) == 0 && at + 16 <= o.size() && std::memcmp(chunk + 8, "FRMT", 4) == 0 &&
            be32(chunk + 12) == 20 && at + 36 <= o.size())
            fields = at + 24;
        if (folded(chunk, "data")) {
            if (fields && *fields + 12 > at)
                fields.reset();
            if (!fields && (p.bits != 16 || p.rate != 22050 || p.channels != 2))
                return std::nullopt;
            const uint64_t held = o.size() - (at + 8);
            const uint32_t audio_held = held < size ? static_cast<uint32_t>(held) : size;
            const uint32_t audio_size = static_cast<uint32_t>(p.audio.size());
            uint32_t expected[3] = {16, 22050, 2};
            byte_string out(o.begin(), o.begin() + 4);
            put_be32(out, be32(o.data() + 4) - audio_held + audio_size);
            const uint64_t keep_to = fields ? *fields : at + 4;
            out.insert(out.end(), o.begin() + 8, o.begin() + keep_to);
            if (fields) {
                // An original's bits or channels that a WAV holds as the
                // WAV's own stay as they are.
                const uint32_t bits = be32(o.data() + *fields);
                const uint32_t channels = be32(o.data() + *fields + 8);
                expected[0] = (bits & 0xFFFF) == p.bits ? bits : p.bits;
                expected[1] = p.rate;
                expected[2] = (channels & 0xFFFF) == p.channels ? channels : p.channels;
                for (uint32_t field : expected)
                    put_be32(out, field);
                out.insert(out.end(), o.begin() + *fields + 12, o.begin() + at + 4);
            }
            put_be32(out, audio_size);
            out.insert(out.end(), p.audio.begin(), p.audio.end());
            if (at + 8 + uint64_t{size} < o.size())
                out.insert(out.end(), o.begin() + at + 8 + size, o.end());
            if (!reads_back(out, at, audio_size, expected))
                return std::nullopt;
            return out;
        }
        at += 8 + uint64_t{size};
    }
    return std::nullopt;
}

byte_string write_own(const pcm& p)
{
    byte_string out = {'i', 'M', 'U', 'S'};
    put_be32(out, static_cast<uint32_t>(44 + p.audio.size()));
    for (const char* tag : {"MAP ", "FRMT"}) {
        out.insert(out.end(), tag, tag + 4);
        put_be32(out, tag[0] == 'M' ? 28 : 20);
    }
    for (uint32_t field : {0u, 0u, p.bits, p.rate, p.channels})
        put_be32(out, field);
    out.insert(out.end(), {'D', 'A', 'T', 'A'});
    put_be32(out, static_cast<uint32_t>(p.audio.size()));
    out.insert(out.end(), p.audio.begin(), p.audio.end());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    scratch = fuzz_scratch_setup("fuzz-to-imc");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const uint8_t options = data[0];
    const size_t wav_size = std::min<size_t>(le(data + 1, 2), size - 3);
    const byte_string wav(data + 3, data + 3 + wav_size);
    const byte_string original(data + 3 + wav_size, data + size);
    const bool like = (options & OPTION_LIKE) != 0;

    const std::filesystem::path source = scratch / "song.wav";
    const std::filesystem::path orig = scratch / "orig.IMC";
    const bool explicit_target = (options & OPTION_EXPLICIT_TARGET) != 0;
    const std::filesystem::path target = explicit_target ? scratch / "out.imc" : scratch / "song.IMC";
    if (!fuzz_write_file(source, wav.data(), wav.size()) ||
        (like && !fuzz_write_file(orig, original.data(), original.size())))
        return 0;
    const bool target_existed = (options & OPTION_TARGET_EXISTS) != 0;
    if (target_existed && !fuzz_write_file(target, OLD_TARGET.data(), OLD_TARGET.size()))
        return 0;

    std::vector<std::string> arguments = {"--to-imc"};
    if (like)
        arguments.insert(arguments.end(), {"--like", orig.string()});
    arguments.push_back(source.string());
    if (explicit_target)
        arguments.push_back(target.string());
    if (options & OPTION_DELETE)
        arguments.push_back("-d");
    const bool reported_error = fuzz_kalimba_run(arguments, kalimba::convert_file);

    std::optional<byte_string> expected;
    if (const std::optional<pcm> p = read_wav(wav))
        expected = like ? write_like(original, *p) : write_own(*p);
    const std::optional<byte_string> source_after = fuzz_read_file(source);
    if (!expected) {
        fuzz_check(reported_error);
        fuzz_check(source_after == wav);
        if (target_existed)
            fuzz_check(fuzz_read_file(target) == OLD_TARGET);
        else
            fuzz_check(!fuzz_read_file(target));
    } else {
        fuzz_check(!reported_error);
        fuzz_check(fuzz_read_file(target) == expected);
        fuzz_check((options & OPTION_DELETE) ? !source_after : source_after == wav);
    }
    if (like)
        fuzz_check(fuzz_read_file(orig) == original);

    for (const auto& entry : std::filesystem::directory_iterator(scratch)) {
        if (entry.path() != source && entry.path() != orig && entry.path().filename() != target.filename())
            std::abort();
    }
    std::filesystem::remove(source);
    std::filesystem::remove(orig);
    std::filesystem::remove(target);
    return 0;
}
