// The run's output (pack_output.h): the archive's file, and the planned
// archive written into it piece by piece; where the output can be written
// back into and containers are encoded, the tables are written last, once
// the containers' sizes are known.
#include "pack_output.h"

#include "console.h"
#include "constants.h"
#include "pack_errors.h"
#include "pack_music.h"
#include "paths.h"
#include "quarry_texts.h"

#include <cstring>

namespace pack {

namespace {

// The header, the entry table and the name table.
bool write_tables(pack_writer& writer, const archive_plan& plan)
{
    return lab_write_tables(writer.sink, plan_tables(plan), plan.layout.data(), plan.count);
}

// Old bytes, copied from the old archive. False, after the error line,
// when it no longer holds them.
bool write_old_bytes(pack_writer& writer, uint64_t offset, uint64_t length)
{
    while (length != 0) {
        size_t piece = length < PACK_GATHER_SIZE ? static_cast<size_t>(length) : PACK_GATHER_SIZE;
        uint8_t* room = sink_room(writer.sink, piece);
        if (room == nullptr)
            return false;
        uint32_t got = platform_read_at(writer.old, offset, room, static_cast<uint32_t>(piece));
        if (got != piece) {
            report_pack({pack_line::old_changed, nullptr, nullptr, writer.old_path});
            return false;
        }
        sink_commit(writer.sink, piece);
        offset += piece;
        length -= piece;
    }
    return true;
}

// Bytes of a file below the directory, read straight into the gather:
// one dot for every started million of them. The last read asks one byte
// more than is due, so that a file that grew shows it.
bool copy_file_bytes(pack_writer& writer, platform_file* file, uint64_t size, const char* name)
{
    uint64_t left = size;
    do {
        uint32_t piece = left < COPY_CHUNK_SIZE ? static_cast<uint32_t>(left) : COPY_CHUNK_SIZE;
        uint32_t asked = piece == left ? piece + 1 : piece;
        if (piece != 0)
            console_print(QUARRY_DOT);
        uint8_t* room = sink_room(writer.sink, asked);
        if (room == nullptr) {
            console_print(QUARRY_LINE_END);
            return false;
        }
        uint32_t got = platform_read(file, room, asked);
        // A read that fails is told from one that ends early, an empty
        // file's included.
        if (got != piece || platform_read_failed(file)) {
            console_print(QUARRY_LINE_END);
            // A read that failed, rather than a file that shrank, says so and why.
            report_pack({platform_read_failed(file) ? pack_line::read_failed : pack_line::changed_in_copy, name});
            return false;
        }
        sink_commit(writer.sink, piece);
        left -= piece;
        if (left != 0)
            platform_stop_at(STOP_BETWEEN_CHUNKS);
    } while (left != 0);
    return true;
}

bool write_file_piece(pack_writer& writer, uint32_t entry, uint64_t size, bool replacing)
{
    const found_file& found = writer.walk->files[writer.entries[entry].file];
    const char* name = text_at(*writer.walk, found.name);
    scoped_file file(platform_open_read_below(writer.root, text_at(*writer.walk, found.way)));
    if (!file) {
        report_pack({pack_line::unreadable, name});
        return false;
    }
    if (writer.entries[entry].container) {
        if (platform_size(file.get()) != found.size) {
            report_pack({pack_line::changed_size, name});
            return false;
        }
        bool stored = false;
        if (!write_container(writer, entry, file.get(), name, replacing, size, stored))
            return false;
        if (!stored)
            return true;
        // No longer music: its bytes as they are, in the room planned for
        // the container, where the tables come last; tables already
        // written gave the container's size.
        if (!writer.tables_last) {
            report_pack({pack_line::changed_size, name});
            return false;
        }
        size = found.size;
        writer.plan->layout_in[entry].new_size = static_cast<uint32_t>(size);
        if (!platform_seek(file.get(), 0)) {
            report_pack({pack_line::unreadable, name});
            return false;
        }
    }
    console_print(replacing ? QUARRY_REPLACING : QUARRY_ADDING, name);
    if (!copy_file_bytes(writer, file.get(), size, name))
        return false;
    console_print(QUARRY_LINE_END);
    return true;
}

// The header and tables, written last over the room kept for them at the
// archive's start, once the containers' sizes are known.
bool write_tables_last(pack_writer& writer, const archive_plan& plan)
{
    if (!sink_flush(writer.sink))
        return false;
    platform_file* file = writer.sink.file;
    if (!platform_seek(file, 0)) {
        writer.sink.failed = true;
        return false;
    }
    writer.sink = sink_to_file(file, writer.sink.gather, writer.sink.capacity);
    return write_tables(writer, plan) && sink_flush(writer.sink);
}

// Writes the planned archive through the writer's sink. Where the tables
// come last, their room is kept first, each container is written as it is
// encoded, and the entries are laid out again with the containers' sizes:
// once the pieces that no size changes are written, and once at the end.
bool write_archive(pack_writer& writer, archive_plan& plan)
{
    const bool again = writer.tables_last;
    if (again ? !sink_zeros(writer.sink, plan_table_end(plan)) : !write_tables(writer, plan))
        return false;
    for (size_t p = 0; p < plan.piece_count; ++p) {
        if (again && p == plan.fixed_pieces && !plan_again(plan)) {
            report_pack({pack_line::no_memory, writer.request->directory});
            return false;
        }
        const lab_piece piece = plan.pieces[p];
        bool written = piece.entry == LAB_PIECE_OLD
                           ? write_old_bytes(writer, piece.old_offset, piece.length)
                           : write_file_piece(writer, piece.entry, piece.length, piece.entry < plan.old_count);
        if (!written)
            return false;
    }
    if (!again)
        return sink_flush(writer.sink);
    if (!plan_again(plan)) {
        report_pack({pack_line::no_memory, writer.request->directory});
        return false;
    }
    if (plan.length > UINT32_MAX) {
        report_pack({pack_line::archive_too_big, nullptr, nullptr, nullptr, plan.length});
        return false;
    }
    return write_tables_last(writer, plan);
}

// The archive "-" is standard output, as tar's: written as it comes, with
// nothing to rename. What it is, when it is a file, is left out of the walk.
bool archive_to_standard_output(const char* path, archive_output& output)
{
    output.out.name = "";
    output.file = scoped_file(platform_standard_output());
    if (!output.file) {
        report_pack({pack_line::cannot_create, nullptr, nullptr, path});
        return false;
    }
    output.to_stream = true;
    if (platform_identify(output.file.get(), output.out.files[0]))
        output.out.count = 1;
    return true;
}

// An archive whose path leads to a device, a FIFO or a socket, through
// links too (/dev/null, /dev/stdout, a named pipe): written through as the
// stream it is, as "-" is, never replaced by a file. False when the path
// leads to no stream; else true, with ready false after the error line
// when the stream could not be opened.
bool archive_to_stream(const char* path, archive_output& output, bool& ready)
{
    bool is_stream = false;
    output.file = scoped_file(platform_open_stream(path, is_stream));
    if (!is_stream)
        return false;
    ready = static_cast<bool>(output.file);
    if (!ready) {
        report_pack({pack_line::cannot_create_plain, nullptr, nullptr, path});
        return true;
    }
    output.out.name = "";
    output.to_stream = true;
    return true;
}

}  // namespace

bool create_archive(const char* path, archive_output& output)
{
    if (std::strcmp(path, "-") == 0)
        return archive_to_standard_output(path, output);
    bool ready = false;
    if (archive_to_stream(path, output, ready))
        return ready;
    char directory[PATH_BUFFER_SIZE] = {};
    size_t name_start = path_name_start(path);
    if (name_start >= sizeof directory || std::strlen(path) >= PATH_BUFFER_SIZE) {
        report_pack({pack_line::cannot_create_plain, nullptr, nullptr, path});
        return false;
    }
    std::memcpy(directory, path, name_start);
    output.out.name = path + name_start;
    // The file that stands at the name now: left out too.
    {
        scoped_file standing(platform_open_read(path));
        if (standing && platform_identify(standing.get(), output.out.files[output.out.count]))
            ++output.out.count;
    }
    platform_create_failure failure = platform_create_failure::none;
    output.file = scoped_file(platform_create_whole(directory, path + name_start, failure));
    if (!output.file) {
        report_pack({pack_line::cannot_create, nullptr, nullptr, path});
        return false;
    }
    if (platform_identify(output.file.get(), output.out.files[output.out.count]))
        ++output.out.count;
    return true;
}

// Gives the archive its name, or removes its temporary file.
step_result finish_archive(archive_output& output, bool written, const char* path)
{
    if (!written) {
        if (output.to_stream)
            output.file.close();
        else
            output.file.abandon();
        return step_result::run_over;
    }
    if (!output.file.close()) {
        report_pack({pack_line::cannot_write, nullptr, nullptr, path});
        return step_result::run_over;
    }
    return step_result::done;
}

bool write_planned(const pack_request& request, pack_state& state, archive_output& output,
                   platform_directory* root, const lab_archive* like)
{
    work_buffer gather(PACK_GATHER_SIZE + 1);
    if (!gather) {
        report_pack({pack_line::no_memory, request.directory});
        return false;
    }
    platform_reserve(output.file.get(), state.plan.length);
    pack_writer writer{sink_to_file(output.file.get(), gather.data(), gather.size()),
                       like != nullptr ? like->file.get() : nullptr,
                       root,
                       request.archive,
                       request.like,
                       &state.walk,
                       state.entries.data(),
                       &request,
                       like,
                       &state.plan,
                       state.container_count != 0 && !state.tables_first,
                       state.encoders};
    if (writer.tables_last)
        sink_let_patch(writer.sink, 0);
    bool written = write_archive(writer, state.plan);
    if (!written && sink_failed(writer.sink)) {
        report_pack({pack_line::cannot_write, nullptr, nullptr, request.archive});
    }
    return written;
}


}  // namespace pack
