// Writes starting inputs for the fuzz targets, made by the project's own
// fixture builders and test encoder:
//
//   make_seeds DIRECTORY
//
// creates DIRECTORY/fuzz_vima, fuzz_vima_encode, fuzz_mcmp, fuzz_lab,
// fuzz_kalimba, fuzz_to_imc and fuzz_pack, one file per seed, each in the form its
// target takes (see the targets' own comments): valid archives with stored,
// raw and VIMA blocks, mono and stereo, PCM to encode, music files with and
// without MAP, FRMT and data chunks, and WAV files with their chunks in
// several orders.
#include "imus_builder.h"
#include "lab_builder.h"
#include "mcmp_builder.h"
#include "vima_encode.h"
#include "vima_encoder.h"
#include "wav_builder.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct seed {
    std::string name;
    bytes content;
};

bool write_seeds(const fs::path& directory, const std::vector<seed>& seeds)
{
    std::error_code error;
    fs::create_directories(directory, error);
    for (const seed& s : seeds) {
        std::FILE* file = std::fopen((directory / s.name).c_str(), "wb");
        if (file == nullptr)
            return false;
        bool ok = std::fwrite(s.content.data(), 1, s.content.size(), file) == s.content.size();
        if (std::fclose(file) != 0 || !ok)
            return false;
    }
    return true;
}

bytes encoded(uint32_t frames, int channels, uint32_t seed_frames_from = 0)
{
    std::vector<int16_t> tune = vima_synthetic_tune(seed_frames_from + frames, channels);
    return vima_nearest_encode(tune.data() + size_t{seed_frames_from} * static_cast<size_t>(channels), frames,
                               channels);
}

// fuzz_vima: two bytes that choose the output size, then the block.
bytes vima_input(uint32_t output_size, const bytes& block)
{
    bytes out = {static_cast<uint8_t>(output_size >> 6), static_cast<uint8_t>((output_size & 63) << 2)};
    put_bytes(out, block);
    return out;
}

std::vector<seed> vima_seeds()
{
    return {
        {"mono-64-frames", vima_input(128, encoded(64, 1))},
        {"stereo-64-frames", vima_input(256, encoded(64, 2))},
        {"stereo-odd-output-size", vima_input(255, encoded(64, 2, 1000))},
        {"header-only-stereo", vima_input(40, encoded(0, 2))},
        {"escapes-mono", vima_input(8, make_bytes({0x00, 0x00, 0x00, 0x4A, 0x71, 0x23, 0x48}))},
        {"step-index-88-stereo",
         vima_input(12, make_bytes({0xF5, 0x01, 0x00, 0x58, 0xFF, 0xFE, 0x3E, 0x50, 0x30, 0x1F, 0xD5, 0xE6, 0x80}))},
        {"clamped-predictor", vima_input(2, make_bytes({0x58, 0x7D, 0x00, 0x7C, 0x00, 0x00}))},
        {"start-index-out-of-range", vima_input(64, make_bytes({0x7F, 0x10, 0x00, 0x55, 0xAA, 0x55, 0xAA}))},
    };
}

// fuzz_vima_encode: channels and level, loudness shift, then the PCM.
bytes pcm_input(int channels, int level, int shift, const std::vector<int16_t>& samples)
{
    bytes out = {static_cast<uint8_t>((channels - 1) | ((level - 1) << 1)), static_cast<uint8_t>(shift)};
    for (int16_t s : samples)
        put_le16(out, static_cast<uint16_t>(s));
    return out;
}

// The same with a settings record in place of the level: depth, magnitudes
// above, extras, survivors and a 24-bit bit price.
bytes pcm_input_with(int channels, const vima_encode_settings& settings, const std::vector<int16_t>& samples)
{
    bytes out = {static_cast<uint8_t>(0x80 | (channels - 1)), settings.depth, settings.above, settings.extras};
    put_le16(out, settings.survivors);
    for (int k = 0; k < 3; ++k)
        out.push_back(static_cast<uint8_t>(settings.bit_price >> (8 * k)));
    out.push_back(0);
    for (int16_t s : samples)
        put_le16(out, static_cast<uint16_t>(s));
    return out;
}

std::vector<seed> vima_encode_seeds()
{
    std::vector<int16_t> square(2 * 300);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 2 / 20) % 2 == 0 ? 32767 : -32768;
    std::vector<int16_t> tail = vima_synthetic_tune(200, 1);
    tail.resize(600, 0);
    return {
        {"tune-mono-fastest", pcm_input(1, 1, 0, vima_synthetic_tune(400, 1))},
        {"tune-stereo-default", pcm_input(2, 5, 0, vima_synthetic_tune(300, 2))},
        {"tune-stereo-best-quiet", pcm_input(2, 9, 6, vima_synthetic_tune(200, 2))},
        {"square-stereo", pcm_input(2, 5, 0, square)},
        {"silent-tail-mono", pcm_input(1, 5, 0, tail)},
        {"no-frames", pcm_input(2, 5, 0, {})},
        {"tune-mono-beam", pcm_input_with(1, {1, 0, VIMA_TRY_LARGEST, 12, 9000}, vima_synthetic_tune(400, 1))},
        {"tail-stereo-deep", pcm_input_with(2, {4, 3, 7, 0, 500}, tail)},
    };
}

bytes codec_table(std::initializer_list<const char*> names)
{
    bytes table;
    for (const char* name : names) {
        put_text(table, name);
        table.push_back(0);
    }
    return table;
}

// An MCMP entry of raw and VIMA blocks, mono or stereo, as quarry meets
// them: the music file's header as a raw block, then coded audio.
bytes music_entry(int channels, uint32_t blocks, uint32_t frames_per_block)
{
    std::vector<mcmp_fixture_block> list;
    bytes header = imus_file({imus_map({imus_frmt(16, 22050, static_cast<uint32_t>(channels))})});
    put_text(header, "DATA");
    put_be32(header, blocks * frames_per_block * 2 * static_cast<uint32_t>(channels));
    list.push_back({0, static_cast<uint32_t>(header.size()), header});
    for (uint32_t b = 0; b < blocks; ++b)
        list.push_back({1, frames_per_block * 2 * static_cast<uint32_t>(channels),
                        encoded(frames_per_block, channels, b * frames_per_block)});
    return build_mcmp(list, codec_table({"", "VIMA"}));
}

std::vector<seed> mcmp_entries()
{
    return {
        {"raw-blocks", build_mcmp({{0, 5, to_bytes("hello")}, {0, 8, to_bytes("short")}, {0, 2, to_bytes("longer")}},
                                  codec_table({""}))},
        {"music-mono", music_entry(1, 2, 48)},
        {"music-stereo", music_entry(2, 2, 32)},
        {"no-blocks", build_mcmp({}, codec_table({"VIMA"}))},
        {"unlisted-codec", build_mcmp({{0, 4, to_bytes("abcd")}, {7, 3, to_bytes("xyz")}}, codec_table({""}))},
        {"other-codecs",
         build_mcmp({{0, 4, to_bytes("abcd")}, {1, 4, to_bytes("efgh")}, {2, 8, encoded(2, 2)}},
                    codec_table({"vima", "VIMAX", "VIMA"}))},
        {"claims-past-the-data", build_mcmp({{0, 16, to_bytes("abc"), 40u}}, codec_table({""}))},
        // Blocks whose decompressed size claims 40 MiB, above the fuzzers'
        // -malloc_limit_mb=32 and below the claim bound of fuzz_support.h:
        // a buffer sized from the claim ends the run.
        {"vima-claims-40-mib", build_mcmp({{1, 40u << 20, encoded(4, 1)}}, codec_table({"", "VIMA"}))},
        {"raw-claims-40-mib", build_mcmp({{0, 40u << 20, to_bytes("raw")}}, codec_table({""}))},
    };
}

std::vector<seed> mcmp_seeds()
{
    // fuzz_mcmp puts "MCMP" in front of its input itself.
    std::vector<seed> seeds = mcmp_entries();
    for (seed& s : seeds)
        s.content.erase(s.content.begin(), s.content.begin() + 4);
    return seeds;
}

std::vector<seed> lab_seeds()
{
    std::vector<seed> seeds = {
        {"stored-entries", build_lab({{"A.TXT", to_bytes("first entry\r\n")}, {"B.BIN", pattern_bytes(40)}})},
        {"data-reversed", build_lab({{"one", to_bytes("1")}, {"two", to_bytes("22")}, {"three", {}}}, true)},
        {"empty-table", build_lab({})},
        {"duplicate-names", build_lab({{"same", to_bytes("old")}, {"same", to_bytes("new")}})},
        {"hostile-names", build_lab({{"../up", to_bytes("x")}, {"C:drive", to_bytes("y")}, {"sub\\..\\..\\z", {}},
                                     {"..fine", to_bytes("ok")}, {"", to_bytes("no name")}})},
        {"lower-case-mcmp-is-stored", build_lab({{"m", to_bytes(std::string_view("mcmp\x00\x01 stored", 13))}})},
    };
    // Archives that also hold MCMP entries, for once fuzz_lab takes them.
    std::vector<seed> entries = mcmp_entries();
    seeds.push_back({"mcmp-music-and-text", build_lab({{"TUNE.IMC", entries[1].content}, {"T.TXT", to_bytes("text")},
                                                       {"STEREO.IMC", entries[2].content}})});
    seeds.push_back({"mcmp-raw", build_lab({{"R", entries[0].content}})});
    seeds.push_back({"mcmp-vima-claims-40-mib", build_lab({{"BIG", entries[entries.size() - 2].content}})});
    bytes cut = build_lab({{"cut", pattern_bytes(64)}});
    cut.resize(cut.size() - 20);
    seeds.push_back({"entry-past-the-end", cut});
    return seeds;
}

// fuzz_pack: fuzz_lab's archives and layouts that only a repack cares
// about: a gap between entries, two records of one name and one data, and
// fields that extraction never reads.
std::vector<seed> pack_seeds()
{
    std::vector<seed> seeds = lab_seeds();
    bytes gaps = build_lab({{"a", to_bytes("first")}, {"b", to_bytes("second")}});
    patch_le32(gaps, lab_data_offset_field(1), static_cast<uint32_t>(gaps.size()) + 3);
    put_text(gaps, "gap");
    put_text(gaps, "second");
    seeds.push_back({"gap-between-entries", gaps});
    bytes shared = build_lab({{"one", to_bytes("shared")}, {"two", {}}});
    patch_le32(shared, lab_name_offset_field(1), 0);
    patch_le32(shared, lab_data_offset_field(1), peek_le32(shared, lab_data_offset_field(0)));
    patch_le32(shared, lab_size_field(1), 6);
    seeds.push_back({"shared-name-and-data", shared});
    bytes unused = build_lab({{"u", to_bytes("unused fields")}});
    patch_le32(unused, 4, 0xDEADBEEF);
    patch_le32(unused, lab_size_field(0) + 4, 0xA5A5A5A5);
    seeds.push_back({"fields-never-read", unused});
    // Music for --vima, which the input's last byte chooses with its level
    // (here a last entry of one byte): a stored track with bytes after its
    // audio, and a container whose layout is its own: odd block sizes, a
    // shorter last one, "VIMA" first in its codec-name table.
    bytes track = imus_file({imus_map({imus_frmt(16, 22050, 1)})});
    put_text(track, "DATA");
    put_be32(track, 2 * 300);
    for (int16_t sample : vima_synthetic_tune(300, 1))
        put_le16(track, static_cast<uint16_t>(sample));
    put_text(track, "TAIL!");
    seeds.push_back({"stored-music-with-tail", build_lab({{"TRACK.IMU", track}, {"Z", {0x30}}})});
    bytes header = imus_file({imus_map({imus_frmt(16, 22050, 2)})});
    put_text(header, "DATA");
    put_be32(header, (30 + 50 + 10) * 4);
    bytes layout = build_mcmp({{1, static_cast<uint32_t>(header.size()), header},
                               {0, 30 * 4, encoded(30, 2)},
                               {0, 50 * 4, encoded(50, 2, 30)},
                               {0, 10 * 4, encoded(10, 2, 80)}},
                              codec_table({"VIMA", "NULL"}));
    seeds.push_back({"mcmp-music-own-layout", build_lab({{"A.IMC", layout}, {"Z", {0x80}}})});
    // The last three bytes choose, from the end: no --vima, the files left
    // out of a repack (-x of the first entry's name, -i of the second's,
    // -x "*") and the length of a name added. An entry without a name whose
    // name_offset lies at the end of the name table, just past it, or far
    // past the names added.
    const struct {
        const char* name;
        uint8_t choice;
        uint32_t past_table;
    } nameless[] = {{"nameless-at-table-end", 0x01, 0}, {"nameless-past-table", 0x06, 2},
                    {"nameless-far-past", 0x03, 40}};
    for (const auto& n : nameless) {
        bytes archive = build_lab({{"a.txt", to_bytes("a")}, {"B.TXT", {0x03, n.choice, 0xF0}}, {"c", to_bytes("c")}});
        patch_le32(archive, lab_name_offset_field(1), peek_le32(archive, 12) + n.past_table);
        // The last entry's bytes come last.
        patch_le32(archive, lab_data_offset_field(1), static_cast<uint32_t>(archive.size()));
        put_bytes(archive, {0x03, n.choice, 0xF0});
        seeds.push_back({n.name, archive});
    }
    seeds.push_back({"names-one-file-on-windows",
                     build_lab({{"a.txt", to_bytes("lower")}, {"A.TXT", to_bytes("upper")}, {"z", {0x0A, 0x02, 0xF0}}})});
    return seeds;
}

// fuzz_kalimba: one byte of options (1 -d, 4 explicit target, 8 target
// exists, 16 target is the source, 32 /dev/full as target), then the music
// file.
bytes kalimba_input(uint8_t options, const bytes& music)
{
    bytes out = {options};
    put_bytes(out, music);
    return out;
}

std::vector<seed> kalimba_seeds()
{
    const bytes audio = pattern_bytes(32, 3);
    bytes cut = imus_file({imus_map({imus_frmt(8, 11025, 1)}), imus_chunk_declaring("data", 100, audio)});
    return {
        {"map-frmt-data", kalimba_input(0, imus_file({imus_map({imus_frmt(16, 44100, 2)}), imus_chunk("data", audio)}))},
        {"no-map-delete", kalimba_input(1, imus_file({imus_chunk("DATA", audio)}, "iMUS"))},
        {"mono-explicit-target-delete",
         kalimba_input(5, imus_file({imus_map({imus_frmt(8, 22050, 1)}), imus_chunk("Data", audio)}))},
        {"map-without-frmt",
         kalimba_input(8, imus_file({imus_map({imus_chunk("TEXT", to_bytes("note"))}), imus_chunk("data", audio)}))},
        {"frmt-second-in-map",
         kalimba_input(0, imus_file({imus_map({imus_chunk("JUNK", {}), imus_frmt(8, 8000, 1)}), imus_chunk("data", audio)}))},
        {"two-maps-other-chunks",
         kalimba_input(1, imus_file({imus_chunk("JUNK", to_bytes("data")), imus_map({imus_frmt(8, 11025, 1)}),
                                     imus_map({imus_frmt(16, 48000, 6)}), imus_chunk("data", audio)}))},
        {"data-cut-short-delete", kalimba_input(1, cut)},
        {"no-data-chunk", kalimba_input(1, imus_file({imus_map({imus_frmt(16, 22050, 2)})}))},
        {"target-is-source", kalimba_input(17, imus_file({imus_chunk("data", audio)}))},
        {"full-target-delete", kalimba_input(33, imus_file({imus_map({imus_frmt(16, 22050, 2)}), imus_chunk("data", audio)}))},
        {"not-imus", kalimba_input(0, to_bytes("RIFF....WAVEfmt "))},
    };
}

// fuzz_to_imc: one byte of options (1 -d, 2 --like, 4 explicit target, 8
// target exists), the WAV's length in two bytes (little-endian), the WAV,
// then the original IMC.
bytes to_imc_input(uint8_t options, const bytes& wav, const bytes& original = {})
{
    bytes out = {options};
    put_le16(out, static_cast<uint16_t>(wav.size()));
    put_bytes(out, wav);
    put_bytes(out, original);
    return out;
}

std::vector<seed> to_imc_seeds()
{
    const bytes audio = pattern_bytes(32, 5);
    const bytes fmt = riff_chunk("fmt ", wav_fmt(1, 2, 22050, 16));
    const bytes original = imus_file({imus_chunk("JUNK", {1, 2, 3}), imus_map({imus_frmt(8, 11025, 1)}),
                                      imus_chunk("DATA", pattern_bytes(20, 6)), imus_chunk("TAIL", {4})});
    return {
        {"pcm-stereo", to_imc_input(0, riff_wave({fmt, riff_chunk("data", audio)}))},
        {"data-first-odd-delete",
         to_imc_input(1, riff_wave({riff_chunk("data", pattern_bytes(7, 1)), riff_chunk("LIST", to_bytes("INFO")),
                                    riff_chunk("fmt ", wav_fmt(1, 1, 8000, 8))}))},
        {"extensible-explicit-target",
         to_imc_input(4, riff_wave({riff_chunk("fmt ", wav_fmt_extensible(1, 2, 48000, 24, 24)),
                                    riff_chunk("fact", {2, 0, 0, 0}), riff_chunk("data", pattern_bytes(30, 2))}))},
        {"streaming-size", to_imc_input(8, riff_wave({fmt, riff_chunk_declaring("data", 0, audio)}))},
        {"float",
         to_imc_input(0, riff_wave({riff_chunk("fmt ", wav_fmt(3, 2, 22050, 32)), riff_chunk("data", audio)}))},
        {"like", to_imc_input(2, riff_wave({fmt, riff_chunk("data", audio)}), original)},
        {"like-no-record",
         to_imc_input(3, riff_wave({fmt, riff_chunk("data", audio)}), imus_file({imus_chunk("data", audio)}))},
    };
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIRECTORY\n");
        return 2;
    }
    const fs::path root = argv[1];
    bool ok = write_seeds(root / "fuzz_vima", vima_seeds()) &&
              write_seeds(root / "fuzz_vima_encode", vima_encode_seeds()) &&
              write_seeds(root / "fuzz_mcmp", mcmp_seeds()) && write_seeds(root / "fuzz_lab", lab_seeds()) &&
              write_seeds(root / "fuzz_kalimba", kalimba_seeds()) &&
              write_seeds(root / "fuzz_to_imc", to_imc_seeds()) && write_seeds(root / "fuzz_pack", pack_seeds());
    if (!ok) {
        std::fprintf(stderr, "make_seeds: cannot write the seeds under %s\n", argv[1]);
        return 1;
    }
    return 0;
}
