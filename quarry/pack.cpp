// Packing a directory into a LAB archive (pack.h). A pack runs in steps,
// each in a file of its own:
//   1. the --like archive, the directory and the archive's output are
//      opened (pack_output.*);
//   2. the walk finds the files below the directory and gives each its
//      entry name (pack_walk.*);
//   3. the plan: afresh, every file is a new entry (pack_plan.*); with
//      --like, each old entry is matched with the file that extraction
//      would have written for it and compared with it, and the other files
//      are new (pack_like.*); music files to encode as MCMP containers are
//      chosen and measured (pack_music.*);
//   4. the archive is written piece by piece and takes its name only whole
//      (pack_output.*).
// Every error and warning line of packing is printed in pack_errors.*.
#include "pack.h"

#include "entry_errors.h"
#include "lab.h"
#include "pack_errors.h"
#include "pack_like.h"
#include "pack_output.h"
#include "pack_plan.h"
#include "pack_walk.h"
#include "vima_encode.h"

using namespace pack;

namespace {

void tell_stage(const pack_request& request, pack_stage stage)
{
    if (request.at_stage != nullptr)
        request.at_stage(stage, request.stage_context);
}

// The walk and the plan of what to write. False, after the error lines,
// when no archive is to be written.
bool walk_and_plan(const pack_request& request, pack_state& state, const lab_archive& old, platform_directory* root,
                   const archive_output& output, entry_selection& selection)
{
    const bool walked = walk_tree(root, state.walk, selection, output.out) && order_as_windows(state.walk);
    tell_stage(request, pack_stage::walked);
    if (!walked) {
        report_pack({pack_line::no_memory, request.directory});
        return false;
    }
    if (selection_report_unused(selection, request.archive) != step_result::done)
        return false;
    return request.like != nullptr ? plan_like(request, state, old, root, selection)
                                   : plan_fresh(request, state, root);
}

}  // namespace

step_result pack_archive(const pack_request& request, entry_selection& selection)
{
    lab_archive old;
    if (request.like != nullptr) {
        lab_archive_refusal refusal = lab_open_archive(request.like, old);
        if (refusal != lab_archive_refusal::none) {
            error_lines printed;
            report_archive_refusal(printed, old, refusal);
            return step_result::run_over;
        }
    }
    platform_directory* root = platform_open_directory(request.directory);
    if (root == nullptr) {
        report_pack({pack_line::not_directory, request.directory});
        return step_result::run_over;
    }
    archive_output output;
    if (!create_archive(request.archive, output)) {
        platform_close_directory(root);
        return step_result::run_over;
    }
    if (request.like != nullptr)
        leave_out_like(old, request.like, output.out);
    // The encoder's helper threads, the run's own: joined when it is over.
    vima_encode_pool encoders;
    pack_state state;
    state.encoders = &encoders;
    state.tables_first = output.to_stream;
    bool written = walk_and_plan(request, state, old, root, output, selection) &&
                   write_planned(request, state, output, root, request.like != nullptr ? &old : nullptr);
    tell_stage(request, pack_stage::written);
    // The old archive's bytes went in as they were compared, or the archive
    // never takes its name.
    if (written && !lab_archive_unchanged(old)) {
        report_pack({pack_line::old_changed, nullptr, nullptr, request.like});
        written = false;
    }
    step_result result = finish_archive(output, written, request.archive);
    platform_close_directory(root);
    if (result == step_result::done && request.like != nullptr)
        print_like_summary(state);
    return result;
}
