// What extraction does with one entry of a LAB archive, decided in one
// place. Extraction, a test run, the listing and a repack in an old
// archive's layout all ask lab_extraction_of, so that none of them tells an
// entry otherwise than extraction treats it: whether it is refused before
// any output is opened, where its file goes, whether its bytes are copied as
// stored or rebuilt from an MCMP container, and how its file takes its name.
// Nothing here prints: the answer is a value that each walk words and acts
// on.
//
// Of several entries of one name, the file that stands at the name after an
// extraction into an empty folder is that of the last entry in table order
// for which lab_extraction_leaves_file holds; none when it holds for none.
#pragma once

#include "byte_source.h"
#include "constants.h"
#include "lab.h"
#include "mcmp.h"

#include <cstdint>

// The rules of a run that an entry's fate depends on besides the archive.
// What the platform cannot create, or would take for another file, are the
// platform layer's own rules (platform.h).
struct lab_extraction_rules {
    const char* prefix;  // the target directory and one separator, or "": every output path begins with it
    bool tree_names = false;  // -p: "\" and "/" in the name both become the platform's separator
};

// Why extraction writes nothing for an entry, told before any output is
// opened; tested in this order.
enum class lab_extraction_refusal : uint8_t {
    none,
    name,           // the name cannot be written: entry.refusal says why
    path_too_long,  // prefix + name is longer than 259 characters
    names_no_file,  // the output path's last component names no file, or the platform cannot create the name
    past_end,       // the archive holds none of the entry's bytes
};

// What the entry's bytes are, told whatever the refusal.
enum class lab_entry_kind : uint8_t {
    stored,             // copied as stored: anything that does not begin with a whole MCMP head
    container,          // an MCMP container, rebuilt block by block
    refused_container,  // an MCMP container whose tables are refused (container.refusal): nothing is rebuilt
};

// How extraction opens the entry's output file.
enum class lab_name_claim : uint8_t {
    none,        // it opens none: the entry is refused
    replaces,    // whatever stands at the name is replaced
    where_free,  // a cut entry: its file is written only where nothing stands, since what stands is likelier whole
};

// The answer for one entry.
struct lab_extraction {
    lab_entry entry = {};
    lab_extraction_refusal refusal = lab_extraction_refusal::none;
    // prefix + name: set unless the refusal is name or path_too_long.
    char output_path[PATH_BUFFER_SIZE] = {};
    uint32_t held = 0;  // bytes of the entry that the archive holds (lab_entry_bytes_held)
    lab_entry_kind kind = lab_entry_kind::stored;
    lab_name_claim claim = lab_name_claim::none;
    mcmp_entry container;   // a container's head and tables, parsed
    byte_source data = {};  // the entry's bytes: a container's standing at its block data, else from the first
    // The entry's bytes read whole into the caller's buffer (first), one
    // read serving the head test and the copy: got of them were there.
    bool read_whole = false;
    uint32_t got = 0;
};

// Tells what extraction does with entry index (from 0, below
// header.entry_count) of an open archive under the run's rules, into out,
// a record not used before.
// Its bytes are tested for an MCMP head once, and a container's tables are
// parsed, whether or not the entry is refused, so that a listing can show
// every entry's kind. When first is given and the entry has at most
// first_capacity bytes, they are read whole into first. Nothing of a
// container's block data is read.
void lab_extraction_of(const lab_archive& archive, uint32_t index, const lab_extraction_rules& rules,
                       lab_extraction& out, uint8_t* first = nullptr, uint32_t first_capacity = 0);

// Whether extraction leaves the file of an entry of that kind and claim at
// its name, when an earlier entry of that name did so already (name_filled)
// or not: an entry that is refused, or whose container is, leaves none and
// the earlier file stays; a cut one leaves its file only where none stood.
// Told from the two values alone, so that a walk over many entries can keep
// them and not the whole answer.
bool lab_extraction_leaves_file(lab_entry_kind kind, lab_name_claim claim, bool name_filled);
