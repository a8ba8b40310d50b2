// Fuzzes the repack of an archive from its own extraction: the input is
// written as an archive, extracted into a scratch directory, and packed
// again like itself from there (quarry -c NEW --like OLD DIR). Whatever the
// archive's layout, the repacked archive must be the input, byte for byte;
// an input that is no archive extraction opens must leave no archive at all.
//
// Then one extracted file is changed and the directory packed like the
// input once more: extracting that archive must give the changed directory
// back, file for file, whatever the input's layout made of the entries
// around the changed one (a changed music file whose old entry is an MCMP
// container aside: it keeps that kind, and its audio is the encoder's).
//
// The input's last byte also chooses --vima and its level (on one thread,
// so that a run is deterministic and quick), or none. With --vima the repack
// of the untouched extraction must still be the input byte for byte, and
// the changed file is the first music file (16-bit IMC/IMU of one or two
// channels) when there is one that a single old entry names: a byte of its
// audio is changed, so that packing again like the input encodes it in its
// old entry's MCMP layout. Its extraction must then give every byte outside
// the audio exactly, and the audio as the encoder's own decode of each
// block, cut as the old container cut it: the old VIMA blocks' sizes in
// order, a last one shorter than the one before it left out, each taken
// down to whole frames, the last repeating, the final block ending at the
// audio's end (or 8192 bytes each where the old entry gives no layout); the
// new container keeps the old codec-name table. A plain pack with --vima
// (no --like) of the extraction must extract to the same files, the music
// ones by the same model in blocks of 8192 bytes, those that begin as an
// MCMP container left out.
//
// The input's second-last byte chooses files to leave out of one more
// repack like the input, after every extracted file gained a byte: none,
// -x or -i with the name of one entry (chosen by its high bits), or -x "*",
// which leaves nothing to walk. Every old entry that the choice leaves out
// must keep its stored bytes, and an entry whose bytes changed must hold
// those of its own file (or be a container again, for a music file whose
// entry was one). Its third-last byte gives the length of a name
// added by a last repack like the input: the old entries' names must stay
// what they were, an entry without a name included, or the adding must be
// refused where the names added would reach such an entry, where the old
// name table ends inside a name or where the name is an old one on
// Windows; it must not be refused otherwise.
//
// Inputs whose MCMP entries claim more output than fuzz_support.h allows are
// skipped, for run time alone, and so are the --vima checks of extractions
// whose music holds more than MUSIC_LIMIT bytes of audio.
#include "extract.h"
#include "fuzz_support.h"
#include "mcmp_write.h"
#include "pack.h"
#include "platform.h"
#include "selection.h"
#include "vima_encode.h"
#include "windows_name.h"

#include <algorithm>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>

namespace {

std::filesystem::path scratch;

bool extract(const std::filesystem::path& archive, const std::filesystem::path& out)
{
    char prefix[PATH_BUFFER_SIZE] = {};
    entry_selection every_entry{};
    return prepare_target(out.c_str(), prefix, true) &&
           extract_archive(archive.c_str(), prefix, every_entry, entry_output::files) != step_result::run_over;
}

step_result repack(const std::filesystem::path& archive, const std::filesystem::path* like,
                   const std::filesystem::path& directory, int vima_level, entry_selection* selection = nullptr)
{
    pack_request request{archive.c_str(), directory.c_str(), like == nullptr ? nullptr : like->c_str(), false, false,
                         vima_level, 1};
    entry_selection every_file{};
    return pack_archive(request, selection != nullptr ? *selection : every_file);
}

std::map<std::string, std::vector<uint8_t>> files_in(const std::filesystem::path& directory)
{
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        files[entry.path().filename().string()] = fuzz_read_file(entry.path()).value();
    return files;
}

// Whether the files of the directory are small enough to be compared in
// memory under the fuzzers' allocation limit.
bool small_enough(const std::filesystem::path& directory)
{
    uintmax_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        total += entry.file_size();
    return total <= (uintmax_t{1} << 20);
}

constexpr uint64_t MUSIC_LIMIT = 32768;

// Where a file's audio lies, when it is music that --vima encodes.
std::optional<mcmp_music> music_of(const std::filesystem::path& path)
{
    platform_file* file = platform_open_read(path.c_str());
    if (file == nullptr)
        return std::nullopt;
    mcmp_music music{};
    const bool is_music = mcmp_music_of(file, music);
    platform_close(file);
    return is_music ? std::optional<mcmp_music>(music) : std::nullopt;
}

// The music files of the directory, by name; nothing when their audio is
// more than MUSIC_LIMIT bytes in all.
std::optional<std::map<std::string, mcmp_music>> music_in(const std::filesystem::path& directory)
{
    std::map<std::string, mcmp_music> found;
    uint64_t audio = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (!entry.is_regular_file())
            continue;
        if (auto music = music_of(entry.path())) {
            audio += music->audio_size;
            found[entry.path().filename().string()] = *music;
        }
    }
    if (audio > MUSIC_LIMIT)
        return std::nullopt;
    return found;
}

// The decoded sizes that a container cuts the audio into: layout's sizes in
// order (8192 bytes where it is empty), each down to whole frames and one
// frame at least, the last repeating, the final one ending at the audio's
// end.
std::vector<uint32_t> audio_cut(const std::vector<uint32_t>& layout, const mcmp_music& music)
{
    const uint32_t frame = 2u * static_cast<uint32_t>(music.channels);
    std::vector<uint32_t> sizes;
    for (uint64_t at = 0; at < music.audio_size;) {
        uint32_t size = layout.empty() ? 8192 : layout[sizes.size() < layout.size() ? sizes.size() : layout.size() - 1];
        size = size < frame ? frame : size - size % frame;
        if (size > music.audio_size - at)
            size = static_cast<uint32_t>(music.audio_size - at);
        sizes.push_back(size);
        at += size;
    }
    return sizes;
}

// What extraction must give for a music file encoded in blocks of the
// sizes given: its bytes outside the audio as they are, and each block's
// audio as the encoder decodes it.
std::vector<uint8_t> vima_model(const std::vector<uint8_t>& content, const mcmp_music& music,
                                const std::vector<uint32_t>& sizes, int level)
{
    std::vector<uint8_t> expected = content;
    std::vector<uint8_t> block;
    uint64_t at = music.audio_offset;
    for (uint32_t size : sizes) {
        block.resize(vima_encode_bound(size / (2u * static_cast<uint32_t>(music.channels)), music.channels));
        fuzz_check(vima_encode_block(block.data(), static_cast<uint32_t>(block.size()), content.data() + at, size,
                                     music.channels, level, expected.data() + at) != 0);
        at += size;
    }
    fuzz_check(at == music.audio_offset + music.audio_size);
    return expected;
}

// Whether an entry of an archive in memory is an MCMP container, parsed
// into container.
bool parse_container(const lab_archive& archive, const lab_entry& entry, mcmp_entry& container)
{
    byte_source source = lab_entry_source(archive, entry);
    if (!mcmp_is_container(source_bytes(source), static_cast<uint32_t>(source_held(source)), entry.size))
        return false;
    mcmp_parse_entry(source, entry.size, container);
    return true;
}

// The one entry of the archive that names the file, or nothing when none
// or more than one does.
std::optional<lab_entry> only_entry_named(const lab_archive& archive, const std::string& name)
{
    std::optional<lab_entry> found;
    for (uint32_t index = 0; index < archive.header.entry_count; ++index) {
        lab_entry entry = lab_entry_at(archive, index);
        if (entry.name == nullptr || name != entry.name)
            continue;
        if (found)
            return std::nullopt;
        found = entry;
    }
    return found;
}

// The layout that an old entry gives a new container of its file: the
// decoded sizes of its VIMA blocks, without a last one shorter than the one
// before it, when it is a container that extraction rebuilds with a VIMA
// block and a codec that is stored as it is; and its codec-name table.
struct old_layout {
    std::vector<uint32_t> sizes;
    std::vector<char> names;
};

old_layout layout_of_entry(const lab_archive& archive, const lab_entry& entry)
{
    mcmp_entry container;
    if (!parse_container(archive, entry, container) || container.refusal != mcmp_refusal::none)
        return {};
    bool stored = false;
    for (mcmp_codec_kind kind : container.kinds)
        stored = stored || kind == CODEC_RAW;
    old_layout layout;
    const mcmp_block* blocks = mcmp_blocks(container);
    for (uint32_t k = 0; k < container.block_count; ++k)
        if (container.kinds[blocks[k].codec_index] == CODEC_VIMA)
            layout.sizes.push_back(blocks[k].decompressed_size);
    if (!stored || layout.sizes.empty())
        return {};
    if (layout.sizes.size() >= 2 && layout.sizes.back() < layout.sizes[layout.sizes.size() - 2])
        layout.sizes.pop_back();
    layout.names.assign(container.name_table, container.name_table + container.names_size);
    return layout;
}

// The file an entry name leads to below the target, as extraction splits
// it: at a backslash as at '/', "." components dropped.
std::filesystem::path entry_file(std::string name)
{
    std::replace(name.begin(), name.end(), '\\', '/');
    return std::filesystem::path(name).lexically_normal();
}

// Whether an old entry that leads to the file is an MCMP container, so
// that --like encodes the changed file as one.
bool keeps_container(const uint8_t* data, size_t size, const std::string& name)
{
    lab_archive archive;
    if (lab_open_memory(data, size, archive) != lab_archive_refusal::none)
        return false;
    for (uint32_t index = 0; index < archive.header.entry_count; ++index) {
        const lab_entry entry = lab_entry_at(archive, index);
        mcmp_entry container;
        if (entry.name != nullptr && entry_file(entry.name) == entry_file(name) &&
            parse_container(archive, entry, container))
            return true;
    }
    return false;
}

// Changes the first file of the directory (in name order): a byte more, or
// the last one less. False when there is none, when the files are too large
// to compare here, or when the change would make the file begin as an MCMP
// container, which extraction would rebuild.
bool change_one_file(const std::filesystem::path& directory, uint8_t byte)
{
    if (!small_enough(directory))
        return false;
    auto files = files_in(directory);
    if (files.empty())
        return false;
    auto& [name, content] = *files.begin();
    if (content.size() > 7 && byte & 1)
        content.pop_back();
    else
        content.push_back(byte);
    if (content.size() >= 6 && std::memcmp(content.data(), "MCMP", 4) == 0)
        return false;
    return fuzz_write_file(directory / name, content.data(), content.size());
}

// With --vima: a plain pack of the extraction must extract to the same
// files, its music files by the model in blocks of 8192 bytes.
void check_fresh_vima(const std::filesystem::path& directory, const std::map<std::string, mcmp_music>& music,
                      const std::filesystem::path& archive, const std::filesystem::path& again, int level)
{
    // Packing afresh refuses some names that --like keeps (one too long, or
    // none that Windows can hold); --vima must refuse no other.
    std::filesystem::remove(archive);
    if (repack(archive, nullptr, directory, level) != step_result::done) {
        std::error_code ignored;
        fuzz_check(!std::filesystem::exists(archive, ignored));
        fuzz_check(repack(archive, nullptr, directory, 0) != step_result::done);
        return;
    }
    fuzz_check(extract(archive, again));
    auto expected = files_in(directory);
    auto got = files_in(again);
    // A file that begins as an MCMP container is stored as it is, and
    // extraction takes it for one: it comes back as whatever that makes.
    for (auto at = expected.begin(); at != expected.end();) {
        const std::vector<uint8_t>& content = at->second;
        if (mcmp_is_container(content.data(), static_cast<uint32_t>(content.size()),
                              static_cast<uint32_t>(content.size()))) {
            got.erase(at->first);
            at = expected.erase(at);
        } else {
            ++at;
        }
    }
    for (const auto& [name, where] : music)
        expected[name] = vima_model(expected[name], where, audio_cut({}, where), level);
    fuzz_check(got == expected);
    std::filesystem::remove_all(again);
    std::filesystem::remove(archive);
}

// With --vima: changes a byte of the audio of the first music file that
// one old entry names, packs the directory like the old archive and checks
// its extraction by the model. False when there is no such file.
bool check_changed_music(const std::filesystem::path& directory, const std::map<std::string, mcmp_music>& music,
                         const std::filesystem::path& old, const std::filesystem::path& archive,
                         const std::filesystem::path& again, int level, uint8_t byte)
{
    const std::vector<uint8_t> old_bytes = fuzz_read_file(old).value();
    lab_archive old_archive;
    if (lab_open_memory(old_bytes.data(), old_bytes.size(), old_archive) != lab_archive_refusal::none)
        return false;
    for (const auto& [name, where] : music) {
        const std::optional<lab_entry> entry = only_entry_named(old_archive, name);
        if (!entry || where.audio_size == 0)
            continue;
        const old_layout layout = layout_of_entry(old_archive, *entry);
        auto expected = files_in(directory);
        std::vector<uint8_t>& content = expected[name];
        content[where.audio_offset + byte * 7919u % where.audio_size] ^= static_cast<uint8_t>(byte | 1);
        fuzz_check(fuzz_write_file(directory / name, content.data(), content.size()));
        const std::vector<uint32_t> sizes = audio_cut(layout.sizes, where);
        content = vima_model(content, where, sizes, level);

        fuzz_check(repack(archive, &old, directory, level) == step_result::done);
        fuzz_check(extract(archive, again));
        fuzz_check(files_in(again) == expected);
        const std::vector<uint8_t> written_bytes = fuzz_read_file(archive).value();
        lab_archive written;
        fuzz_check(lab_open_memory(written_bytes.data(), written_bytes.size(), written) == lab_archive_refusal::none);
        const std::optional<lab_entry> replaced = only_entry_named(written, name);
        mcmp_entry container;
        fuzz_check(replaced && parse_container(written, *replaced, container) &&
                   container.refusal == mcmp_refusal::none);
        if (!layout.names.empty())
            fuzz_check(std::vector<char>(container.name_table, container.name_table + container.names_size) ==
                       layout.names);
        std::vector<uint32_t> written_sizes;
        const mcmp_block* blocks = mcmp_blocks(container);
        for (uint32_t k = 0; k < container.block_count; ++k)
            if (container.kinds[blocks[k].codec_index] == CODEC_VIMA)
                written_sizes.push_back(blocks[k].decompressed_size);
        fuzz_check(written_sizes == sizes);
        return true;
    }
    return false;
}

// One pattern of -i or -x, as the command line would hold it.
struct file_choice {
    std::string pattern;
    bool include;
    entry_selection selection{};
};

bool choose_files(file_choice& choice)
{
    if (!selection_prepare(choice.selection, 1))
        return false;
    selection_add(choice.selection, choice.pattern.c_str(), choice.include);
    return true;
}

// The bytes of an old entry that the old archive held: past its end an
// entry reads whatever the archive written puts there.
uint64_t held_length(const lab_entry& entry, uint64_t old_size)
{
    return entry.data_offset >= old_size ? 0 : std::min<uint64_t>(entry.size, old_size - entry.data_offset);
}

// length bytes of an archive from offset on, or nothing when it is shorter.
std::optional<std::vector<uint8_t>> bytes_at(const std::vector<uint8_t>& archive, uint64_t offset, uint64_t length)
{
    if (offset + length > archive.size())
        return std::nullopt;
    return std::vector<uint8_t>(archive.begin() + static_cast<std::ptrdiff_t>(offset),
                                archive.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

// Adds a byte to every file that extraction wrote, but one that begins
// as an MCMP container, which extraction would rebuild. False when the
// files are too large to compare here.
bool change_every_file(const std::filesystem::path& directory)
{
    if (!small_enough(directory))
        return false;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (!entry.is_regular_file())
            continue;
        std::vector<uint8_t> content = fuzz_read_file(entry.path()).value();
        if (content.size() >= 4 && std::memcmp(content.data(), "MCMP", 4) == 0)
            continue;
        content.push_back(0x5A);
        fuzz_check(fuzz_write_file(entry.path(), content.data(), content.size()));
    }
    return true;
}

// Packs the changed extraction like the old archive with the files that
// byte chooses left out: each old entry left out keeps its bytes, and each
// whose bytes changed holds its own file's, or, for a music file whose
// entry was an MCMP container, a container again.
void check_chosen_files(const std::filesystem::path& directory, const std::filesystem::path& old,
                        const std::filesystem::path& archive, uint8_t byte)
{
    const std::vector<uint8_t> old_bytes = fuzz_read_file(old).value();
    lab_archive old_archive;
    if (byte % 4 == 0 || lab_open_memory(old_bytes.data(), old_bytes.size(), old_archive) != lab_archive_refusal::none)
        return;
    file_choice choice{"*", false};
    if (byte % 4 != 3) {
        if (old_archive.header.entry_count == 0)
            return;
        const lab_entry named = lab_entry_at(old_archive, (byte >> 2) % old_archive.header.entry_count);
        if (named.refusal == lab_refusal::no_name || named.refusal == lab_refusal::name_too_long)
            return;
        choice = file_choice{named.name, byte % 4 == 2};
    }
    if (!change_every_file(directory) || !choose_files(choice))
        return;
    std::filesystem::remove(archive);
    const step_result packed = repack(archive, &old, directory, 0, &choice.selection);
    // Only an include may fail: one whose entry extraction wrote no file.
    if (packed != step_result::done) {
        std::error_code ignored;
        fuzz_check(choice.include && !std::filesystem::exists(archive, ignored));
        return;
    }
    const std::vector<uint8_t> written_bytes = fuzz_read_file(archive).value();
    lab_archive written;
    fuzz_check(lab_open_memory(written_bytes.data(), written_bytes.size(), written) == lab_archive_refusal::none);
    fuzz_check(written.header.entry_count >= old_archive.header.entry_count);
    file_choice again{choice.pattern, choice.include};
    fuzz_check(choose_files(again));
    for (uint32_t i = 0; i < old_archive.header.entry_count; ++i) {
        const lab_entry was = lab_entry_at(old_archive, i);
        const lab_entry now = lab_entry_at(written, i);
        const uint64_t held = held_length(was, old_bytes.size());
        if (now.size == was.size &&
            bytes_at(written_bytes, now.data_offset, held) == bytes_at(old_bytes, was.data_offset, held))
            continue;
        fuzz_check(selection_takes(again.selection, was) && was.refusal == lab_refusal::none);
        // A changed music file whose entry was an MCMP container keeps
        // that kind: its entry is a container again.
        mcmp_entry container;
        if (music_of(directory / was.name) && parse_container(old_archive, was, container)) {
            fuzz_check(parse_container(written, now, container));
            continue;
        }
        fuzz_check(bytes_at(written_bytes, now.data_offset, now.size) == fuzz_read_file(directory / was.name));
    }
}

// Whether a name added to the old archive must be refused: the old name
// table ends inside a name, an old entry without a name would lead into
// the names added, or the name is an old entry's on Windows.
bool adding_is_refused(const lab_archive& old, const std::string& name)
{
    if (old.names_terminated != old.header.name_table_size)
        return true;
    for (uint32_t i = 0; i < old.header.entry_count; ++i) {
        const lab_entry entry = lab_entry_at(old, i);
        if (entry.name_offset >= old.header.name_table_size &&
            entry.name_offset - old.header.name_table_size < name.size() + 1)
            return true;
        if (entry.name != nullptr && windows_name_compare(entry.name, name.c_str()) == 0)
            return true;
    }
    return false;
}

// Adds a file whose name's length comes from byte and packs like the old
// archive: refused exactly where adding must be, and else every old entry
// keeps its name, or stays without one.
void check_added_name(const std::filesystem::path& directory, const std::filesystem::path& old,
                      const std::filesystem::path& archive, uint8_t byte)
{
    const std::vector<uint8_t> old_bytes = fuzz_read_file(old).value();
    lab_archive old_archive;
    if (lab_open_memory(old_bytes.data(), old_bytes.size(), old_archive) != lab_archive_refusal::none)
        return;
    const std::string name = "+" + std::string(byte % 24, 'q');
    const uint8_t added = 0x41;
    fuzz_check(fuzz_write_file(directory / name, &added, 1));
    std::filesystem::remove(archive);
    const step_result packed = repack(archive, &old, directory, 0);
    std::filesystem::remove(directory / name);
    fuzz_check((packed == step_result::done) != adding_is_refused(old_archive, name));
    if (packed != step_result::done)
        return;
    const std::vector<uint8_t> written_bytes = fuzz_read_file(archive).value();
    lab_archive written;
    fuzz_check(lab_open_memory(written_bytes.data(), written_bytes.size(), written) == lab_archive_refusal::none);
    const uint32_t count = old_archive.header.entry_count;
    fuzz_check(written.header.entry_count == count + 1);
    for (uint32_t i = 0; i < count; ++i) {
        const lab_entry was = lab_entry_at(old_archive, i);
        const lab_entry now = lab_entry_at(written, i);
        fuzz_check((was.name == nullptr) == (now.name == nullptr));
        fuzz_check(was.name == nullptr || std::strcmp(was.name, now.name) == 0);
    }
    const lab_entry last = lab_entry_at(written, count);
    fuzz_check(last.name != nullptr && name == last.name);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    scratch = fuzz_scratch_setup("fuzz-pack");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (fuzz_claimed_mcmp_output(data, size) > FUZZ_CLAIMED_OUTPUT_LIMIT)
        return 0;
    const std::filesystem::path archive = scratch / "archive.lab";
    const std::filesystem::path repacked = scratch / "repacked.lab";
    const std::filesystem::path out = scratch / "out";
    // As long as out: extraction refuses names by the length of the path.
    const std::filesystem::path again = scratch / "two";
    if (!fuzz_write_file(archive, data, size))
        return 0;

    // The last byte's high half: 14 and 15 pack without --vima, the others
    // with a level of 1 to 9.
    const uint8_t last = size == 0 ? 0 : data[size - 1];
    const int level = last >> 4 >= 14 ? 0 : 1 + (last >> 4) % 9;

    const bool opened = extract(archive, out);
    const step_result packed = repack(repacked, &archive, out, level);
    if (opened) {
        fuzz_check(packed == step_result::done);
        fuzz_check(fuzz_read_file(repacked) == std::vector<uint8_t>(data, data + size));
        std::optional<std::map<std::string, mcmp_music>> music;
        if (level != 0 && small_enough(out))
            music = music_in(out);
        if (music)
            check_fresh_vima(out, *music, repacked, again, level);
        const bool music_changed = music && check_changed_music(out, *music, archive, repacked, again, level, last);
        if (!music_changed && change_one_file(out, last)) {
            // --vima only where the change leaves no music to encode.
            const auto now = level != 0 ? music_in(out) : std::nullopt;
            const int changed_level = now && now->empty() ? level : 0;
            fuzz_check(repack(repacked, &archive, out, changed_level) == step_result::done);
            fuzz_check(extract(repacked, again));
            auto expected = files_in(out);
            auto got = files_in(again);
            // A changed music file whose old entry was an MCMP container
            // keeps that kind, --vima or not: its audio comes back as the
            // encoder's decode, which check_changed_music models.
            const std::string changed = expected.begin()->first;
            if (music_of(out / changed) && keeps_container(data, size, changed)) {
                expected.erase(changed);
                got.erase(changed);
            }
            fuzz_check(got == expected);
        }
        if (size >= 3) {
            check_chosen_files(out, archive, repacked, data[size - 2]);
            check_added_name(out, archive, repacked, data[size - 3]);
        }
    } else {
        std::error_code ignored;
        fuzz_check(!std::filesystem::exists(repacked, ignored));
    }
    std::filesystem::remove_all(out);
    std::filesystem::remove_all(again);
    platform_release_directories();
    std::filesystem::remove(repacked);
    return 0;
}
