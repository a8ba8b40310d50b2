// Writes the inputs of bench/run.sh, all from fixed seeds, at sizes given
// on the command line:
//
//   make_bench_inputs music ARCHIVE RAW MEGABYTES
//       an archive of MCMP entries of VIMA-coded stereo music, 30 seconds an
//       entry, 2048 frames a block, at least MEGABYTES million bytes decoded;
//       RAW receives the 16-bit stereo PCM at 22050 Hz that was encoded
//   make_bench_inputs large ARCHIVE MEGABYTES
//       one MCMP entry with at least MEGABYTES million bytes of block data
//       (8192 frames a block)
//   make_bench_inputs claim ARCHIVE DECOMPRESSED_SIZE
//       one MCMP entry of a single 9-byte VIMA block that claims
//       DECOMPRESSED_SIZE bytes
//   make_bench_inputs stored ARCHIVE MEGABYTES
//       one stored entry of MEGABYTES million pseudo-random bytes
//   make_bench_inputs imus SOURCE MEGABYTES
//       an IMC/IMU music file with a data chunk of MEGABYTES million bytes
//   make_bench_inputs tiny ARCHIVE TAR COUNT
//       COUNT small stored entries, and a tar (ustar) of the same files
//   make_bench_inputs tree ARCHIVE TAR COUNT FOLDERS
//       the same COUNT entries spread over FOLDERS folders, as -c packs a
//       tree (names in byte order, "\" between folder and file), and a tar
//       of the same tree, each folder's member before its files
#include "lab_builder.h"
#include "mcmp_builder.h"
#include "vima_encoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t RATE = 22050;

// xorshift64*: the same bytes on every machine.
struct random_bytes {
    uint64_t state;
    uint64_t next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 2685821657736338717ull;
    }
    void fill(uint8_t* out, size_t n)
    {
        for (size_t i = 0; i < n; i += 8) {
            uint64_t v = next();
            std::memcpy(out + i, &v, n - i < 8 ? n - i : 8);
        }
    }
};

bool write_all(std::FILE* file, const void* data, size_t n)
{
    return n == 0 || std::fwrite(data, 1, n, file) == n;
}

bool write_bytes(const char* path, const bytes& content)
{
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr)
        return false;
    bool ok = write_all(file, content.data(), content.size());
    return std::fclose(file) == 0 && ok;
}

// Streams count pseudo-random bytes after a header that is already written.
bool write_random(std::FILE* file, uint64_t count, uint64_t seed)
{
    random_bytes random{seed};
    std::vector<uint8_t> piece(1 << 20);
    while (count != 0) {
        size_t n = count < piece.size() ? static_cast<size_t>(count) : piece.size();
        random.fill(piece.data(), n);
        if (!write_all(file, piece.data(), n))
            return false;
        count -= n;
    }
    return true;
}

// The head of a LAB archive of one entry, whose data follows it directly.
bytes one_entry_lab_head(const std::string& name, uint32_t size)
{
    bytes out;
    put_text(out, "LABN");
    put_le32(out, 0x00010000);
    put_le32(out, 1);
    put_le32(out, static_cast<uint32_t>(name.size() + 1));
    put_le32(out, 0);
    put_le32(out, static_cast<uint32_t>(16 + 16 + name.size() + 1));
    put_le32(out, size);
    put_le32(out, 0);
    put_text(out, name);
    out.push_back(0);
    return out;
}

// Thirty seconds of music per entry: the synthetic tune at a gain of its
// own, with a little seeded noise so that no two entries are alike.
std::vector<int16_t> entry_audio(uint32_t frames, random_bytes& random)
{
    std::vector<int16_t> pcm = vima_synthetic_tune(frames, 2);
    double gain = 0.6 + 0.4 * static_cast<double>(random.next() % 1000) / 1000.0;
    for (int16_t& sample : pcm) {
        int noise = static_cast<int>(random.next() % 129) - 64;
        sample = static_cast<int16_t>(static_cast<int>(sample * gain) + noise);
    }
    return pcm;
}

int make_music(const char* archive_path, const char* raw_path, uint64_t megabytes)
{
    const uint64_t wanted = megabytes * 1000000;
    const uint32_t block_frames = 2048;
    const uint32_t entry_frames = RATE * 30 / block_frames * block_frames;
    random_bytes random{0x5EED0001};
    std::FILE* raw = std::fopen(raw_path, "wb");
    if (raw == nullptr)
        return 1;

    std::vector<lab_fixture_entry> entries;
    uint64_t decoded = 0;
    size_t block_count = 0;
    while (decoded < wanted) {
        std::vector<int16_t> pcm = entry_audio(entry_frames, random);
        if (!write_all(raw, pcm.data(), pcm.size() * sizeof(int16_t)))
            return 1;
        std::vector<mcmp_fixture_block> blocks;
        for (uint32_t first = 0; first < entry_frames; first += block_frames)
            blocks.push_back(
                {1, block_frames * 4, vima_nearest_encode(pcm.data() + size_t{first} * 2, block_frames, 2)});
        block_count += blocks.size();
        decoded += uint64_t{entry_frames} * 4;
        char name[32];
        std::snprintf(name, sizeof name, "MUSIC%03zu.IMC", entries.size());
        entries.push_back({name, build_mcmp(blocks, raw_and_vima_codecs())});
    }
    if (std::fclose(raw) != 0 || !write_bytes(archive_path, build_lab(entries)))
        return 1;
    std::printf("%s: %zu entries, %zu blocks, %llu bytes decoded\n", archive_path, entries.size(), block_count,
                static_cast<unsigned long long>(decoded));
    return 0;
}

int make_large(const char* archive_path, uint64_t megabytes)
{
    const uint64_t wanted = megabytes * 1000000;
    const uint32_t block_frames = 8192;
    // Eight seconds of the tune, encoded once and then repeated.
    std::vector<int16_t> tune = vima_synthetic_tune(RATE * 8, 2);
    std::vector<bytes> coded;
    for (size_t first = 0; first + block_frames <= tune.size() / 2; first += block_frames)
        coded.push_back(vima_nearest_encode(tune.data() + first * 2, block_frames, 2));

    std::vector<mcmp_fixture_block> blocks;
    uint64_t stored = 0;
    size_t largest = 0;
    for (size_t i = 0; stored < wanted && blocks.size() < 65535; ++i) {
        const bytes& block = coded[i % coded.size()];
        blocks.push_back({1, block_frames * 4, block});
        stored += block.size();
        largest = block.size() > largest ? block.size() : largest;
    }
    if (!write_bytes(archive_path, build_lab({{"LARGE.IMC", build_mcmp(blocks, raw_and_vima_codecs())}})))
        return 1;
    std::printf("%s: %zu blocks, %llu bytes of block data, largest block %zu bytes, %llu bytes decoded\n",
                archive_path, blocks.size(), static_cast<unsigned long long>(stored), largest,
                static_cast<unsigned long long>(uint64_t{blocks.size()} * block_frames * 4));
    return 0;
}

int make_claim(const char* archive_path, uint32_t decompressed_size)
{
    // A stereo header and three bytes of codes; the rest decodes from zero bits.
    bytes block = make_bytes({0xF5, 0x01, 0x00, 0x58, 0xFF, 0xFE, 0x3E, 0x50, 0x30});
    bytes entry = build_mcmp({{1, decompressed_size, block}}, raw_and_vima_codecs());
    if (!write_bytes(archive_path, build_lab({{"CLAIM.IMC", entry}})))
        return 1;
    std::printf("%s: one block of %zu bytes claiming %lu\n", archive_path, block.size(),
                static_cast<unsigned long>(decompressed_size));
    return 0;
}

int make_stored(const char* archive_path, uint64_t megabytes)
{
    uint64_t size = megabytes * 1000000;
    if (size > UINT32_MAX)
        return 2;
    std::FILE* file = std::fopen(archive_path, "wb");
    if (file == nullptr)
        return 1;
    bytes head = one_entry_lab_head("STORED.BIN", static_cast<uint32_t>(size));
    bool ok = write_all(file, head.data(), head.size()) && write_random(file, size, 0x5EED0002);
    return std::fclose(file) == 0 && ok ? 0 : 1;
}

int make_imus(const char* source_path, uint64_t megabytes)
{
    uint64_t size = megabytes * 1000000;
    if (size > UINT32_MAX)
        return 2;
    std::FILE* file = std::fopen(source_path, "wb");
    if (file == nullptr)
        return 1;
    bytes head;
    put_text(head, "imus");
    put_be32(head, 0);
    put_text(head, "data");
    put_be32(head, static_cast<uint32_t>(size));
    bool ok = write_all(file, head.data(), head.size()) && write_random(file, size, 0x5EED0003);
    return std::fclose(file) == 0 && ok ? 0 : 1;
}

// One ustar member: a 512-byte header, the data, zeros to the next 512.
void put_tar_member(bytes& out, const std::string& name, const bytes& data, char type = '0')
{
    uint8_t header[512] = {};
    std::memcpy(header, name.data(), name.size());
    std::snprintf(reinterpret_cast<char*>(header + 100), 8, "%07o", type == '5' ? 0755 : 0644);
    std::snprintf(reinterpret_cast<char*>(header + 108), 8, "%07o", 0);
    std::snprintf(reinterpret_cast<char*>(header + 116), 8, "%07o", 0);
    std::snprintf(reinterpret_cast<char*>(header + 124), 12, "%011zo", data.size());
    std::snprintf(reinterpret_cast<char*>(header + 136), 12, "%011o", 1600000000u);
    header[156] = static_cast<uint8_t>(type);
    std::memcpy(header + 257, "ustar\0" "00", 8);
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (uint8_t byte : header)
        sum += byte;
    std::snprintf(reinterpret_cast<char*>(header + 148), 8, "%06o", sum);
    put_raw(out, header, sizeof header);
    put_bytes(out, data);
    out.resize((out.size() + 511) / 512 * 512);
}

// folders 0: every entry at the top; else entry i in folder i * folders /
// count, named "Dnnn\" before its file in the archive and "Dnnn/" in the tar.
int make_tiny(const char* archive_path, const char* tar_path, uint32_t count, uint32_t folders = 0)
{
    random_bytes random{0x5EED0004};
    std::vector<lab_fixture_entry> entries;
    bytes tar;
    uint32_t folder_made = UINT32_MAX;
    for (uint32_t i = 0; i < count; ++i) {
        char folder[16] = "";
        const uint32_t in = folders == 0 ? 0 : static_cast<uint32_t>(uint64_t{i} * folders / count);
        if (folders != 0)
            std::snprintf(folder, sizeof folder, "D%03u", in);
        if (folders != 0 && in != folder_made) {
            put_tar_member(tar, std::string(folder) + "/", bytes{}, '5');
            folder_made = in;
        }
        char file[32];
        std::snprintf(file, sizeof file, "F%06u.TXT", i);
        // 16 to 255 bytes of text.
        bytes data(16 + random.next() % 240);
        for (uint8_t& byte : data)
            byte = static_cast<uint8_t>('a' + random.next() % 26);
        const std::string way = folders == 0 ? std::string(file) : std::string(folder) + "/" + file;
        const std::string name = folders == 0 ? std::string(file) : std::string(folder) + "\\" + file;
        put_tar_member(tar, way, data);
        entries.push_back({name, data});
    }
    tar.resize(tar.size() + 1024);
    tar.resize((tar.size() + 10239) / 10240 * 10240);
    if (!write_bytes(archive_path, build_lab(entries)) || !write_bytes(tar_path, tar))
        return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "music" && argc == 5)
        return make_music(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));
    if (mode == "large" && argc == 4)
        return make_large(argv[2], std::strtoull(argv[3], nullptr, 10));
    if (mode == "claim" && argc == 4)
        return make_claim(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0)));
    if (mode == "stored" && argc == 4)
        return make_stored(argv[2], std::strtoull(argv[3], nullptr, 10));
    if (mode == "imus" && argc == 4)
        return make_imus(argv[2], std::strtoull(argv[3], nullptr, 10));
    if (mode == "tiny" && argc == 5)
        return make_tiny(argv[2], argv[3], static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)));
    if (mode == "tree" && argc == 6)
        return make_tiny(argv[2], argv[3], static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)),
                         static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10)));
    std::printf("usage: make_bench_inputs music ARCHIVE RAW MB | large ARCHIVE MB | claim ARCHIVE SIZE |\n"
                "       stored ARCHIVE MB | imus SOURCE MB | tiny ARCHIVE TAR COUNT |\n"
                "       tree ARCHIVE TAR COUNT FOLDERS\n");
    return 2;
}
