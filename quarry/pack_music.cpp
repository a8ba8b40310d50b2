// Encoding while packing (pack_music.h): the choice of a container for a
// music file, with the old entry's block layout where it can hold the new
// audio, the size planned, and the container written as it is encoded.
#include "pack_music.h"

#include "console.h"
#include "mcmp.h"
#include "mcmp_write.h"
#include "pack_errors.h"
#include "pack_like.h"
#include "pack_output.h"
#include "quarry_texts.h"
#include "vima_encode.h"

#include <vector>

namespace pack {

namespace {

// How a planned entry's music file is encoded: its audio, and the settings
// with the old entry's layout that they point into.
struct music_plan {
    mcmp_music music{};
    mcmp_write_settings settings{};
    lab_extraction old;  // the old entry, when the plan's entry is one
    std::vector<uint32_t> sizes;
};

// What becomes of a planned entry's file: stored as it is, written as an
// MCMP container, or neither (too long for one container, or no memory).
enum class music_choice : uint8_t { stored, container, too_long, no_memory };

// Whether old entry i is an MCMP container, as extraction tells it, its
// answer into extraction. Only what its bytes are is asked, which no rule
// of the run changes.
bool old_entry_is_container(const lab_archive& old, uint32_t i, lab_extraction& extraction)
{
    lab_extraction_of(old, i, lab_extraction_rules{""}, extraction);
    return extraction.kind != lab_entry_kind::stored;
}

// The layout of an old entry for its new container, when it is an MCMP
// container that extraction rebuilds; its tables and sizes hold what
// settings points at.
void take_old_layout(const lab_extraction& old, std::vector<uint32_t>& sizes, mcmp_write_settings& settings)
{
    if (old.kind != lab_entry_kind::container)
        return;
    sizes.resize(old.container.block_count);
    mcmp_like_layout(old.container, sizes.data(), settings);
}

// The warning for a music file that the encoder does not take.
void warn_not_encoded(const char* name, const mcmp_music_verdict& verdict)
{
    if (verdict.why == mcmp_not_music::no_data)
        report_pack({pack_line::music_no_data, name});
    else if (verdict.why == mcmp_not_music::bits)
        report_pack({pack_line::music_bits, name, nullptr, nullptr, verdict.bits});
    else if (verdict.why == mcmp_not_music::channels)
        report_pack({pack_line::music_channels, name, nullptr, nullptr, verdict.channels});
}

// Whether planned entry i's open file becomes an MCMP container: with
// --vima every music file that the encoder takes does, and with --like a
// changed entry that was a container in the old archive does without it,
// so that it keeps its kind. It takes the old entry's block layout where
// that can hold the new audio, and the layout of its own where it cannot.
// least receives the fewest bytes the container can take. With report,
// the warnings are printed; the caller prints the error line of a file
// that cannot be packed.
music_choice choose_music(const pack_request& request, const lab_archive* old, uint32_t old_count, uint32_t i,
                          platform_file* file, const char* name, bool report, music_plan& plan, uint64_t& least)
{
    const bool old_container = old != nullptr && i < old_count && old_entry_is_container(*old, i, plan.old);
    if (request.vima_level == 0 && !old_container)
        return music_choice::stored;
    const mcmp_music_verdict verdict = mcmp_judge_music(file, plan.music);
    if (verdict.why != mcmp_not_music::none) {
        if (report)
            warn_not_encoded(name, verdict);
        return music_choice::stored;
    }
    const int level = request.vima_level != 0 ? request.vima_level : VIMA_ENCODE_DEFAULT;
    const mcmp_write_settings own{level, request.threads, nullptr, 0, nullptr, 0, 0, 0};
    plan.settings = own;
    if (old_container)
        take_old_layout(plan.old, plan.sizes, plan.settings);
    mcmp_write_result planned = mcmp_plan_music(plan.music, plan.settings, least);
    if (planned == mcmp_write_result::too_large && plan.settings.block_sizes != nullptr) {
        plan.settings = own;
        planned = mcmp_plan_music(plan.music, plan.settings, least);
        if (planned == mcmp_write_result::done && report)
            report_pack({pack_line::old_layout_too_small, name, nullptr, request.like, MCMP_VIMA_BLOCK_SIZE});
    }
    if (planned == mcmp_write_result::done)
        return music_choice::container;
    return planned == mcmp_write_result::too_large ? music_choice::too_long : music_choice::no_memory;
}

// The error line of a file that choose_music leaves neither stored nor a
// container.
void report_choice(music_choice choice, const char* name, const char* directory)
{
    if (choice == music_choice::too_long)
        report_pack({pack_line::vima_too_long, name});
    else if (choice == music_choice::no_memory)
        report_pack({pack_line::no_memory, directory});
}

// Plans one entry's file: whether it becomes an MCMP container, and the
// size planned for it. False, after the error line, when it cannot be
// packed.
bool plan_entry_music(const pack_request& request, pack_state& state, platform_directory* root, const lab_archive* old,
                      uint32_t i)
{
    const found_file& found = state.walk.files[state.entries[i].file];
    const char* name = text_at(state.walk, found.name);
    scoped_file file(platform_open_read_below(root, text_at(state.walk, found.way)));
    if (!file) {
        report_pack({pack_line::unreadable, name});
        return false;
    }
    music_plan music;
    uint64_t size = 0;
    const music_choice choice = choose_music(request, old, state.plan.old_count, i, file.get(), name, true, music, size);
    report_choice(choice, name, request.directory);
    if (choice != music_choice::container)
        return choice == music_choice::stored;
    if (state.tables_first) {
        const mcmp_write_result measured =
            mcmp_measure_music(file.get(), music.music, music.settings, *state.encoders, size);
        if (measured == mcmp_write_result::read_failed)
            report_pack({pack_line::unreadable, name});
        else if (measured == mcmp_write_result::too_large)
            report_pack({pack_line::vima_too_long, name});
        else if (measured != mcmp_write_result::done)
            report_pack({pack_line::no_memory, request.directory});
        if (measured != mcmp_write_result::done)
            return false;
    }
    if (size > UINT32_MAX) {
        report_pack({pack_line::vima_too_long, name});
        return false;
    }
    state.entries[i].container = true;
    ++state.container_count;
    state.plan.layout[i].new_size = static_cast<uint32_t>(size);
    return true;
}

// One dot for every started million bytes of a container, as the bytes
// come.
struct container_dots {
    uint64_t printed;
};

void print_container_dots(void* context, uint64_t bytes)
{
    auto& dots = *static_cast<container_dots*>(context);
    while (bytes > dots.printed * COPY_CHUNK_SIZE) {
        console_print(QUARRY_DOT);
        ++dots.printed;
    }
}

}  // namespace

bool plan_music(const pack_request& request, pack_state& state, platform_directory* root, const lab_archive* old)
{
    if (request.vima_level == 0 && old == nullptr)
        return true;
    for (uint32_t i = 0; i < state.plan.count; ++i) {
        if (state.plan.layout[i].replaced && !plan_entry_music(request, state, root, old, i))
            return false;
    }
    return true;
}

bool write_container(pack_writer& writer, uint32_t entry, platform_file* file, const char* name, bool replacing,
                     uint64_t planned, bool& stored)
{
    archive_plan& plan = *writer.plan;
    music_plan music;
    uint64_t least = 0;
    const music_choice choice =
        choose_music(*writer.request, writer.like, plan.old_count, entry, file, name, false, music, least);
    stored = choice == music_choice::stored;
    if (stored)
        return true;
    report_choice(choice, name, writer.request->directory);
    if (choice != music_choice::container)
        return false;
    console_print(QUARRY_ENCODING, name);
    console_print(replacing ? QUARRY_REPLACING : QUARRY_ADDING, name);
    const uint64_t start = sink_written(writer.sink);
    container_dots dots{0};
    const mcmp_write_result result = mcmp_write_music(file, music.music, music.settings, *writer.encoders,
                                                      writer.sink, mcmp_write_progress{print_container_dots, &dots});
    const uint64_t size = sink_written(writer.sink) - start;
    console_print(QUARRY_LINE_END);
    if (result == mcmp_write_result::too_large || (result == mcmp_write_result::done && size > UINT32_MAX))
        report_pack({pack_line::vima_too_long, name});
    else if (result == mcmp_write_result::read_failed)
        report_pack({pack_line::unreadable, name});
    else if (result == mcmp_write_result::no_memory)
        report_pack({pack_line::no_memory, writer.request->directory});
    else if (result == mcmp_write_result::write_failed && !sink_failed(writer.sink))
        // The encoder gives the same blocks for the same audio: blocks that
        // differ from those measured come from a file that changed.
        report_pack({pack_line::changed_size, name});
    if (result != mcmp_write_result::done || size > UINT32_MAX)
        return false;
    // Tables written first gave the size measured before: a file that
    // changed since gives another.
    if (!writer.tables_last && size != planned) {
        report_pack({pack_line::changed_size, name});
        return false;
    }
    plan.layout_in[entry].new_size = static_cast<uint32_t>(size);
    return true;
}

}  // namespace pack
